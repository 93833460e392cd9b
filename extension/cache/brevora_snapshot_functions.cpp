#include "cache/brevora_snapshot_functions.hpp"

#include "duckdb/main/extension/extension_loader.hpp"

namespace duckdb {

namespace {

// Snapshot lookups need the result-cache machinery, which this build does not have yet: both
// functions bind with their final signatures and refuse at bind, before anything runs.
unique_ptr<FunctionData> SnapshotBind(ClientContext &context, ScalarFunction &bound_function,
                                      vector<unique_ptr<Expression>> &arguments) {
	throw NotImplementedException("%s() is not available in this build yet.", bound_function.name);
}

unique_ptr<FunctionLocalState> SnapshotInitLocal(ExpressionState &state, const BoundFunctionExpression &expr,
                                                 FunctionData *bind_data) {
	return nullptr;
}

void SnapshotUnavailable(DataChunk &args, ExpressionState &state, Vector &result) {
	throw NotImplementedException("brevora snapshot functions are not available in this build yet.");
}

ScalarFunction MakeSnapshotFunction(const string &name, vector<LogicalType> arguments, const LogicalType &result,
                                    const LogicalType &varargs) {
	ScalarFunction function(name, std::move(arguments), result, SnapshotUnavailable, SnapshotBind, nullptr, nullptr,
	                        SnapshotInitLocal, varargs, FunctionStability::CONSISTENT_WITHIN_QUERY,
	                        FunctionNullHandling::DEFAULT_NULL_HANDLING);
	function.errors = FunctionErrors::CAN_THROW_RUNTIME_ERROR;
	return function;
}

} // namespace

void RegisterSnapshotFunctions(ExtensionLoader &loader) {
	loader.RegisterFunction(MakeSnapshotFunction("brevora_snapshot_id", {LogicalType::VARCHAR}, LogicalType::BIGINT,
	                                             LogicalType::INVALID));
	loader.RegisterFunction(MakeSnapshotFunction("brevora_snapshot_token", {LogicalType::VARCHAR},
	                                             LogicalType::VARCHAR, LogicalType::VARCHAR));
}

} // namespace duckdb
