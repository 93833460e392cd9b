#include "write/brevora_remote_execution.hpp"

#include "duckdb/main/config.hpp"

namespace duckdb {

void RegisterRemoteExecution(DBConfig &config) {
	// Nothing can reach a server yet: no catalog of ours can be attached in this build, so there
	// is no scan to route and no connection state to keep. The optimizer step and the extension
	// callback are installed here once attaching exists.
}

} // namespace duckdb
