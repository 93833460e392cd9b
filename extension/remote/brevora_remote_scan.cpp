/*
 * Replaces one table scan by a query the server answers. ScanSourceOf gathers the scan's columns
 * and filters, BuildScanSql turns them into text, and BuildRemoteScan wraps that text in a
 * LogicalBrevoraRemoteQuery, with a local LogicalFilter on top when there are conditions to check
 * or columns to drop. A scan that cannot be written as text ends in a refusal.
 */
#include "remote/brevora_remote_scan.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "remote/brevora_remote_query.hpp"
#include "remote/brevora_routing_refusal.hpp"

#include "duckdb/catalog/catalog_entry/schema_catalog_entry.hpp"
#include "duckdb/planner/expression/bound_columnref_expression.hpp"
#include "duckdb/planner/operator/logical_filter.hpp"
#include "duckdb/planner/operator/logical_get.hpp"

namespace duckdb {

namespace {

// Virtual columns are looked up first, since their ids lie outside the names list. An unknown
// index gives an empty name, which only labels the reference; the binding decides which column is
// read.
string ColumnName(LogicalGet &get, column_t index) {
	auto virtual_column = get.virtual_columns.find(index);
	if (virtual_column != get.virtual_columns.end()) {
		return virtual_column->second.name;
	}
	return index < get.names.size() ? get.names[index] : string();
}

} // namespace

BrevoraScanSource ScanSourceOf(LogicalGet &get, BrevoraTableEntry &entry, BrevoraCatalog &catalog) {
	BrevoraScanSource source;
	source.table_name = entry.name;
	source.server_catalog = catalog.catalog_name;
	source.schema_name = entry.schema.name;
	source.names = get.names;
	source.returned_types = get.returned_types;
	source.column_ids = get.GetColumnIds();
	for (auto &column : get.virtual_columns) {
		source.virtual_columns.emplace(column.first, column.second.type);
	}
	// A pointer into `get`, so the source must not outlive the scan or its filters.
	source.filters = &get.table_filters;
	return source;
}

unique_ptr<LogicalOperator> BuildRemoteScan(ClientContext &context, LogicalGet &get, int routing_class,
                                            BrevoraCatalog &catalog, BrevoraTableEntry &entry) {
	auto source = ScanSourceOf(get, entry, catalog);
	auto sql = BuildScanSql(source);
	// Empty text means the scan was refused. RaiseScanRefusal does not return, so everything below
	// has a usable text.
	if (sql.text.empty()) {
		RaiseScanRefusal(routing_class, entry.name,
		                 sql.reason.empty() ? "one of its brevora scans has no single-table SQL form" : sql.reason);
	}
	if (sql.text.size() > BREVORA_QUERY_TEXT_LIMIT) {
		RaiseScanRefusal(routing_class, entry.name,
		                 StringUtil::Format("the generated scan SQL is %llu characters, over the server's "
		                                    "%llu-character limit",
		                                    static_cast<uint64_t>(sql.text.size()),
		                                    static_cast<uint64_t>(BREVORA_QUERY_TEXT_LIMIT)));
	}
	auto cardinality = get.EstimateCardinality(context);
	vector<BrevoraTableRef> tables_read {BrevoraTableRef {catalog, entry.catalog_id, entry.schema_id, entry.table_id}};
	// Keeps the scan's table index so that expressions above still find their columns. The -1
	// sends no default schema, and none is needed because the text names catalog, schema and table
	// in full.
	auto remote = make_uniq<LogicalBrevoraRemoteQuery>(catalog, sql.text, -1, get.table_index, sql.result_types,
	                                                   sql.wire_types, sql.column_aliases, std::move(tables_read),
	                                                   false);
	remote->SetEstimatedCardinality(cardinality);

	// The server applied what it could of the pushed filters; the rest, and a re-check of all
	// of them, happens here. Filters that only prune (optional, dynamic) never removed rows.
	vector<unique_ptr<Expression>> conditions;
	auto &column_ids = get.GetColumnIds();
	auto positions = MapColumnPositions(column_ids);
	for (auto &filter : get.table_filters.filters) {
		auto position = positions.find(filter.first);
		if (position == positions.end() || position->second >= sql.result_types.size() || !filter.second) {
			continue;
		}
		auto type = filter.second->filter_type;
		if (type == TableFilterType::OPTIONAL_FILTER || type == TableFilterType::DYNAMIC_FILTER) {
			continue;
		}
		// The position in the scan's output, not the table's column number: with column ids [4,
		// 2], a filter on column 2 gives m = 1.
		auto m = position->second;
		BoundColumnRefExpression column(ColumnName(get, column_ids[m].GetPrimaryIndex()), sql.result_types[m],
		                                ColumnBinding(get.table_index, m), 0);
		conditions.push_back(filter.second->ToExpression(column));
	}
	// A projection needs the filter node even with no conditions, because its projection_map is
	// what drops columns that were read only for filtering.
	if (conditions.empty() && get.projection_ids.empty()) {
		return std::move(remote);
	}
	auto filter = make_uniq<LogicalFilter>();
	filter->expressions = std::move(conditions);
	filter->projection_map = get.projection_ids;
	filter->children.push_back(std::move(remote));
	filter->SetEstimatedCardinality(cardinality);
	return std::move(filter);
}

} // namespace duckdb
