/*
 * Creates a connection's state as it opens, so it isn't marked late.
 */
#include "write/brevora_extension_callback.hpp"

#include "write/brevora_client_state.hpp"

namespace duckdb {

void BrevoraExtensionCallback::OnConnectionOpened(ClientContext &context) {
	EnsureClientState(context);
}

} // namespace duckdb
