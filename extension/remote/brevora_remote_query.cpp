/*
 * Carries one server-side query from the logical plan to the physical one. The constructor settles
 * the wire types and column bindings, and CreatePlan copies what execution needs into a
 * PhysicalBrevoraRemoteQuery. The target schema, awaiting_text, schema_reason and parameters are
 * not constructor arguments, so they must be set on the node before CreatePlan runs. tables_read
 * stays on the logical node.
 */
#include "remote/brevora_remote_query.hpp"

#include "remote/physical_brevora_remote_query.hpp"

#include "duckdb/execution/physical_plan_generator.hpp"

namespace duckdb {

LogicalBrevoraRemoteQuery::LogicalBrevoraRemoteQuery(BrevoraCatalog &catalog, string text, int64_t default_schema_id,
                                                     idx_t table_index, vector<LogicalType> result_types_p,
                                                     vector<LogicalType> wire_types_p, vector<string> column_names,
                                                     vector<BrevoraTableRef> tables_read, bool writes)
    : catalog(catalog), text(std::move(text)), default_schema_id(default_schema_id), table_index(table_index),
      result_types(std::move(result_types_p)), wire_types(std::move(wire_types_p)),
      column_names(std::move(column_names)), tables_read(std::move(tables_read)), writes(writes) {
	// Reads the members, not the parameters, which have already been moved from.
	if (wire_types.empty()) {
		wire_types = result_types;
	}
	// One binding per result column, from (table_index, 0) upward. When the node takes over a
	// scan's table index, expressions above it that refer to that scan still resolve.
	for (idx_t i = 0; i < result_types.size(); i++) {
		column_bindings.emplace_back(table_index, i);
	}
}

vector<ColumnBinding> LogicalBrevoraRemoteQuery::GetColumnBindings() {
	return column_bindings;
}

string LogicalBrevoraRemoteQuery::GetName() const {
	return "BREVORA_REMOTE_QUERY";
}

InsertionOrderPreservingMap<string> LogicalBrevoraRemoteQuery::ParamsToString() const {
	InsertionOrderPreservingMap<string> result;
	result["SQL"] = text;
	SetParamsEstimatedCardinality(result);
	return result;
}

vector<idx_t> LogicalBrevoraRemoteQuery::GetTableIndex() const {
	return {table_index};
}

void LogicalBrevoraRemoteQuery::ResolveTypes() {
	types = result_types;
}

PhysicalOperator &LogicalBrevoraRemoteQuery::CreatePlan(ClientContext &context, PhysicalPlanGenerator &planner) {
	auto &op = planner.Make<PhysicalBrevoraRemoteQuery>(result_types, estimated_cardinality, catalog);
	auto &remote = op.Cast<PhysicalBrevoraRemoteQuery>();
	remote.text = text;
	remote.default_schema_id = default_schema_id;
	remote.wire_types = wire_types;
	remote.column_names = column_names;
	remote.writes = writes;
	// A setting added to the logical node reaches execution only if it is copied here too.
	remote.target_schema_name = target_schema_name;
	remote.awaiting_text = awaiting_text;
	remote.schema_reason = schema_reason;
	remote.parameters = parameters;
	return op;
}

string LogicalBrevoraRemoteQuery::GetExtensionName() const {
	return "brevora_remote_query";
}

} // namespace duckdb
