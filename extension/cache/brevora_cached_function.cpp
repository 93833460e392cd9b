#include "cache/brevora_cached_function.hpp"

#include "duckdb/main/extension/extension_loader.hpp"

namespace duckdb {

namespace {

// The result cache is not part of this build; the function keeps its signature so that
// statements naming it bind the same way they will once it is, and refuses plainly.
unique_ptr<FunctionData> CachedBind(ClientContext &context, TableFunctionBindInput &input,
                                    vector<LogicalType> &return_types, vector<string> &names) {
	throw NotImplementedException("brevora_cached() is not available in this build yet.");
}

unique_ptr<GlobalTableFunctionState> CachedInitGlobal(ClientContext &context, TableFunctionInitInput &input) {
	throw NotImplementedException("brevora_cached() is not available in this build yet.");
}

void CachedScan(ClientContext &context, TableFunctionInput &data, DataChunk &output) {
	throw NotImplementedException("brevora_cached() is not available in this build yet.");
}

} // namespace

void RegisterBrevoraCachedFunction(ExtensionLoader &loader) {
	TableFunction function("brevora_cached", {LogicalType::VARCHAR}, CachedScan, CachedBind, CachedInitGlobal);
	function.varargs = LogicalType::ANY;
	loader.RegisterFunction(function);
}

} // namespace duckdb
