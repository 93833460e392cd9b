/*
 * Serves parked rows to SQL as a table function. Bind looks the id up in the registry, checks the
 * connection and takes the column names and types from the batch; init makes a fresh scan
 * position, and each scan call fills one chunk from it. The registry is consulted at bind alone,
 * so a bound statement keeps its rows even if the entry is erased before it runs.
 */
#include "insert/brevora_pending_insert_function.hpp"

#include "insert/brevora_pending_insert_registry.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/function/table_function.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/extension/extension_loader.hpp"

namespace duckdb {

namespace {

// Holds a shared reference, which keeps the collection alive for as long as the bound plan exists.
struct PendingInsertBindData : public TableFunctionData {
	shared_ptr<ColumnDataCollection> rows;
};

struct PendingInsertGlobalState : public GlobalTableFunctionState {
	ColumnDataScanState scan;
	// Set by the first scan call, since InitializeScan must run once per execution; repeating it
	// would start again from the first row.
	bool started = false;
};

unique_ptr<FunctionData> PendingInsertBind(ClientContext &context, TableFunctionBindInput &input,
                                           vector<LogicalType> &return_types, vector<string> &names) {
	// A NULL argument still matches the BIGINT signature, so it has to be caught here before the
	// value is read.
	if (input.inputs.empty() || input.inputs[0].IsNull()) {
		throw InvalidInputException("__brevora_pending_insert requires a BIGINT id argument");
	}
	auto id = input.inputs[0].GetValue<int64_t>();
	auto batch = PendingInsertRegistry::Instance().Get(id);
	// Another connection's statement gets the answer of an id never registered: the rows belong
	// to the insert that parked them.
	if (!batch.rows || batch.reader != context.GetConnectionId()) {
		throw InvalidInputException("__brevora_pending_insert: id %lld is unknown or already consumed",
		                            static_cast<long long>(id));
	}
	return_types = batch.column_types;
	names = batch.column_names;
	auto result = make_uniq<PendingInsertBindData>();
	// Moves out of the local copy that Get returned; the registry keeps its own pointer, which is
	// why one id can be bound twice.
	result->rows = std::move(batch.rows);
	return std::move(result);
}

unique_ptr<GlobalTableFunctionState> PendingInsertInit(ClientContext &context, TableFunctionInitInput &input) {
	return make_uniq<PendingInsertGlobalState>();
}

void PendingInsertScan(ClientContext &context, TableFunctionInput &input, DataChunk &output) {
	auto &rows = *input.bind_data->Cast<PendingInsertBindData>().rows;
	auto &state = input.global_state->Cast<PendingInsertGlobalState>();
	if (!state.started) {
		rows.InitializeScan(state.scan);
		state.started = true;
	}
	// At the end of the collection the output stays empty, which tells the engine that the
	// function is finished.
	rows.Scan(state.scan, output);
}

unique_ptr<NodeStatistics> PendingInsertCardinality(ClientContext &context, const FunctionData *bind_data) {
	auto count = bind_data->Cast<PendingInsertBindData>().rows->Count();
	// The count is exact, so it serves as both the estimate and the maximum.
	return make_uniq<NodeStatistics>(count, count);
}

} // namespace

void RegisterPendingInsertFunction(ExtensionLoader &loader) {
	TableFunction function("__brevora_pending_insert", {LogicalType::BIGINT}, PendingInsertScan, PendingInsertBind,
	                       PendingInsertInit);
	function.cardinality = PendingInsertCardinality;
	loader.RegisterFunction(function);
}

} // namespace duckdb
