/*
 * Implements two SQL functions that report the current snapshots of named tables, one as an id and
 * one as a token over several tables. Binding refuses them when external access is off. During
 * execution both go through LookupSnapshotTable, which answers from a memo in the local state and
 * calls ResolveSnapshotTable only for a name it has not seen. A gone or protected table gives
 * NULL, while a name that cannot be resolved throws.
 */
#include "cache/brevora_snapshot_functions.hpp"

#include "cache/brevora_cache_text.hpp"
#include "cache/brevora_snapshot_fetch.hpp"
#include "duckdb/execution/expression_executor_state.hpp"
#include "duckdb/main/extension/extension_loader.hpp"

#include <unordered_map>

namespace duckdb {

namespace {

// Per evaluating thread: each name is resolved, and the server asked, once per statement,
// including when the answer was that the table is gone or protected.
struct SnapshotFnLocalState : public FunctionLocalState {
	struct Memo {
		ResolvedSnapshotTable table;
		bool current = false;
	};
	// Keyed by the name as written, so "t" and "main.t" are resolved separately even if they mean
	// the same table.
	std::unordered_map<string, Memo> names;
};

unique_ptr<FunctionData> BindSnapshotFunction(ClientContext &context, ScalarFunction &bound_function,
                                              vector<unique_ptr<Expression>> &arguments) {
	// Only a setting that reads as false blocks the functions; an unavailable or NULL one does
	// not.
	Value external;
	if (context.TryGetCurrentSetting("enable_external_access", external) && !external.IsNull() &&
	    !BooleanValue::Get(external.DefaultCastAs(LogicalType::BOOLEAN))) {
		throw PermissionException("brevora snapshot functions require external access. SET "
		                          "enable_external_access=true to allow them.");
	}
	return nullptr;
}

// A state belongs to one function expression in one executor, so its map needs no lock.
unique_ptr<FunctionLocalState> InitSnapshotFnLocalState(ExpressionState &state, const BoundFunctionExpression &expr,
                                                        FunctionData *bind_data) {
	return make_uniq<SnapshotFnLocalState>();
}

optional_ptr<const ResolvedSnapshotTable> LookupSnapshotTable(ClientContext &context, SnapshotFnLocalState &state,
                                                              const string &name) {
	auto found = state.names.find(name);
	if (found == state.names.end()) {
		SnapshotFnLocalState::Memo memo;
		// If this throws, nothing has been added to the map yet, so no half-filled memo remains.
		memo.current = ResolveSnapshotTable(context, name, memo.table);
		found = state.names.emplace(name, std::move(memo)).first;
	}
	if (!found->second.current) {
		return nullptr;
	}
	// The pointer outlives later insertions, since an unordered_map does not move its elements
	// when it grows.
	return &found->second.table;
}

SnapshotFnLocalState &LocalStateOf(ExpressionState &state) {
	return ExecuteFunctionState::GetFunctionState(state)->Cast<SnapshotFnLocalState>();
}

void BrevoraSnapshotIdFunction(DataChunk &args, ExpressionState &state, Vector &result) {
	auto &local = LocalStateOf(state);
	auto &context = state.GetContext();
	// The executor calls the lambda only for rows that are not NULL, so the name can be read
	// without a check.
	UnaryExecutor::ExecuteWithNulls<string_t, int64_t>(
	    args.data[0], result, args.size(), [&](string_t name, ValidityMask &mask, idx_t row) -> int64_t {
		    auto table = LookupSnapshotTable(context, local, name.GetString());
		    if (!table) {
			    mask.SetInvalid(row);
			    // Only fills the slot; the row is already marked NULL.
			    return 0;
		    }
		    return table->snapshot_id;
	    });
}

// One NULL argument or one table without a current snapshot makes the whole row NULL, because a
// token over the remaining tables would not show that one is left out.
void BrevoraSnapshotTokenFunction(DataChunk &args, ExpressionState &state, Vector &result) {
	auto &local = LocalStateOf(state);
	auto &context = state.GetContext();
	auto count = args.size();
	vector<UnifiedVectorFormat> formats(args.ColumnCount());
	for (idx_t column = 0; column < args.ColumnCount(); column++) {
		args.data[column].ToUnifiedFormat(count, formats[column]);
	}
	result.SetVectorType(VectorType::FLAT_VECTOR);
	auto out = FlatVector::GetData<string_t>(result);
	auto &validity = FlatVector::Validity(result);
	for (idx_t row = 0; row < count; row++) {
		vector<string> items;
		bool is_null = false;
		for (idx_t column = 0; column < formats.size() && !is_null; column++) {
			auto &format = formats[column];
			// Maps the row to its place in the data: a constant argument gives index 0 for every
			// row, a flat one gives the row itself.
			auto index = format.sel->get_index(row);
			if (!format.validity.RowIsValid(index)) {
				is_null = true;
				break;
			}
			auto name = UnifiedVectorFormat::GetData<string_t>(format)[index].GetString();
			auto table = LookupSnapshotTable(context, local, name);
			if (!table) {
				is_null = true;
				break;
			}
			items.push_back(SnapshotTokenItem(table->endpoint, table->catalog_id, table->schema_id, table->table_id,
			                                  table->snapshot_id));
		}
		if (is_null) {
			validity.SetInvalid(row);
			continue;
		}
		// Copies the text into the result's own string storage, as the combined string is gone
		// after this line.
		out[row] = StringVector::AddString(result, CombineSnapshotTokenItems(std::move(items)));
	}
	// Done last, because the loop writes row by row into a flat vector. Constant arguments give
	// the same value in each row, and a constant vector is read from row 0 alone.
	if (args.AllConstant()) {
		result.SetVectorType(VectorType::CONSTANT_VECTOR);
	}
}

ScalarFunction MakeSnapshotFunction(const string &name, vector<LogicalType> arguments, const LogicalType &result,
                                    scalar_function_t body, const LogicalType &varargs) {
	// A table can get a new snapshot between queries, so the value is declared stable within one
	// query only.
	ScalarFunction function(name, std::move(arguments), result, std::move(body), BindSnapshotFunction, nullptr,
	                        nullptr, InitSnapshotFnLocalState, varargs, FunctionStability::CONSISTENT_WITHIN_QUERY,
	                        FunctionNullHandling::DEFAULT_NULL_HANDLING);
	// Evaluation does catalog lookups and server requests, so the engine is told that it can
	// throw.
	function.errors = FunctionErrors::CAN_THROW_RUNTIME_ERROR;
	return function;
}

} // namespace

void RegisterSnapshotFunctions(ExtensionLoader &loader) {
	loader.RegisterFunction(MakeSnapshotFunction("brevora_snapshot_id", {LogicalType::VARCHAR}, LogicalType::BIGINT,
	                                             BrevoraSnapshotIdFunction, LogicalType::INVALID));
	// The first name is required and the varargs type allows more; INVALID above means no extra
	// arguments.
	loader.RegisterFunction(MakeSnapshotFunction("brevora_snapshot_token", {LogicalType::VARCHAR},
	                                             LogicalType::VARCHAR, BrevoraSnapshotTokenFunction,
	                                             LogicalType::VARCHAR));
}

} // namespace duckdb
