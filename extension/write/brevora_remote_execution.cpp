#include "write/brevora_remote_execution.hpp"

#include "write/brevora_extension_callback.hpp"

#include "duckdb/main/config.hpp"

namespace duckdb {

void RegisterRemoteExecution(DBConfig &config) {
	// The routing optimizer steps and the parameter capture come first once statements can be
	// sent to the server; until then no plan is routed and only the connection state is kept.
	config.extension_callbacks.push_back(make_uniq<BrevoraExtensionCallback>());
}

} // namespace duckdb
