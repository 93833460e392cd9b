/*
 * Runs parquet_scan by hand, without a query plan: bind, global state, local state, then repeated
 * calls of the scan function until a chunk comes back empty. Each step needs what the one before
 * it made. Rows go chunk by chunk to the matcher, which adds their positions to the caller's map.
 */
#include "scan/brevora_positional_delete_reader.hpp"

#include "scan/brevora_parquet_function.hpp"

#include "duckdb/common/types/data_chunk.hpp"
#include "duckdb/execution/execution_context.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/parallel/thread_context.hpp"
#include "duckdb/parser/tableref/table_function_ref.hpp"

namespace duckdb {

void ReadPositionalDeleteFile(ClientContext &context, const string &path, BrevoraDeleteMatcher &matcher,
                              BrevoraPositionalDeleteMap &deletes) {
	auto function = GetParquetScanFunction(
	    context, "brevora scan: the parquet extension is required to read DuckLake delete vectors but is not loaded.");
	vector<Value> inputs {Value(path)};
	named_parameter_map_t named_parameters;
	vector<LogicalType> input_types;
	vector<string> input_names;
	TableFunctionRef ref;
	TableFunctionBindInput bind_input(inputs, named_parameters, input_types, input_names, function.function_info.get(),
	                                  nullptr, function, ref);
	vector<LogicalType> types;
	vector<string> names;
	auto bind_data = function.bind(context, bind_input, types, names);

	idx_t file_path_column;
	idx_t pos_column;
	BrevoraDeleteMatcher::FindDeleteColumns(names, file_path_column, pos_column);

	// All columns are requested in bind order, so the indexes FindDeleteColumns found in names are
	// also column indexes in the chunk.
	vector<column_t> column_ids;
	for (idx_t i = 0; i < types.size(); i++) {
		column_ids.push_back(i);
	}
	vector<idx_t> projection_ids;
	TableFunctionInitInput init_input(bind_data.get(), column_ids, projection_ids, nullptr);
	auto global_state = function.init_global(context, init_input);
	ThreadContext thread(context);
	ExecutionContext execution(context, thread, nullptr);
	unique_ptr<LocalTableFunctionState> local_state;
	// init_local is optional in a table function; without it the scan gets a null local state.
	if (function.init_local) {
		local_state = function.init_local(execution, init_input, global_state.get());
	}
	DataChunk chunk;
	chunk.Initialize(context, types, STANDARD_VECTOR_SIZE);
	while (true) {
		chunk.Reset();
		TableFunctionInput scan_input(bind_data.get(), local_state.get(), global_state.get());
		function.function(context, scan_input, chunk);
		if (chunk.size() == 0) {
			break;
		}
		// The scan may return constant or dictionary vectors; flattening gives AddRows plain ones.
		chunk.Flatten();
		matcher.AddRows(chunk, file_path_column, pos_column, deletes);
	}
}

} // namespace duckdb
