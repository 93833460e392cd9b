#include "write/brevora_remote_execution.hpp"

#include "write/brevora_extension_callback.hpp"
#include "write/brevora_scan_refusal.hpp"

#include "duckdb/main/config.hpp"
#include "duckdb/optimizer/optimizer_extension.hpp"

namespace duckdb {

void RegisterRemoteExecution(DBConfig &config) {
	// Statements are not sent to the server yet, so the optimizer step only refuses the scans
	// that would have to be. It runs before the engine's own rules: nothing of such a scan
	// (statistics, filter pushdown, file listing) is touched once it is known to be refused.
	OptimizerExtension refusal;
	refusal.pre_optimize_function = RefuseScansExecutedOnServer;
	config.optimizer_extensions.push_back(std::move(refusal));
	config.extension_callbacks.push_back(make_uniq<BrevoraExtensionCallback>());
}

} // namespace duckdb
