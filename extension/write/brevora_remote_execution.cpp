/*
 * Registers the optimizer hooks and the connection callback with a database's config.
 */
#include "write/brevora_remote_execution.hpp"

#include "routing/brevora_routing.hpp"
#include "write/brevora_extension_callback.hpp"

#include "duckdb/main/config.hpp"
#include "duckdb/optimizer/optimizer_extension.hpp"

namespace duckdb {

void RegisterRemoteExecution(DBConfig &config) {
	OptimizerExtension routing;
	// The engine calls this before its own optimizer passes and optimize_function after them, so
	// collection comes ahead of routing.
	routing.pre_optimize_function = CollectStatementSummary;
	routing.optimize_function = RouteStatementsToServer;
	config.optimizer_extensions.push_back(std::move(routing));
	config.extension_callbacks.push_back(make_uniq<BrevoraExtensionCallback>());
}

} // namespace duckdb
