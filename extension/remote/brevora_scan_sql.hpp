//===----------------------------------------------------------------------===//
// The one-table SELECT that asks the server for exactly what a single brevora scan reads: the
// scanned columns in column-id order, types the wire cannot carry cast to text, and the pushed
// filters that can be written as SQL. Every filter that matters is applied again locally on the
// returned rows, so a filter left out of the text costs transfer, never correctness; a filter
// that is written must therefore keep every row the local filter keeps, which is why constants
// go through the one literal function rather than the engine's display text.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/column_index.hpp"
#include "duckdb/common/optional_ptr.hpp"
#include "duckdb/planner/table_filter.hpp"

#include <map>

namespace duckdb {

//! What the scan SQL is built from: the bound data of one scan of a brevora table.
struct BrevoraScanSource {
	//! The table entry's name, as refusals name it.
	string table_name;
	string server_catalog;
	string schema_name;
	//! The scan's column names and returned types, by primary index.
	vector<string> names;
	vector<LogicalType> returned_types;
	//! The columns the scan hands on, in order.
	vector<ColumnIndex> column_ids;
	//! The virtual columns the scan offers (the empty column, the row id, ...) and their types.
	std::map<column_t, LogicalType> virtual_columns;
	optional_ptr<const TableFilterSet> filters;
};

struct BrevoraScanSql {
	//! Empty when the scan has no text; `reason` says why.
	string text;
	vector<LogicalType> result_types;
	vector<LogicalType> wire_types;
	vector<string> column_aliases;
	string reason;
};

struct BrevoraColumnPath {
	bool ok = false;
	string path;
	LogicalType result_type;
	LogicalType wire_type;
	string reason;
};

//! Longest text the server accepts for /queries/run.
static constexpr idx_t BREVORA_SCAN_SQL_LIMIT = 100000;

BrevoraScanSql BuildScanSql(const BrevoraScanSource &source);

BrevoraColumnPath BuildColumnPath(const BrevoraScanSource &source, const ColumnIndex &column_id);

//! Types the wire cannot carry as themselves cross as VARCHAR and are cast back locally.
void CastForWire(string &path, const LogicalType &result_type, LogicalType &wire_type);

//! The condition text, or empty when the filter has no rendering that keeps exactly its rows.
string RenderTableFilter(const TableFilter &filter, const string &path);

//! Primary index -> first position among the column ids with that index.
std::map<idx_t, idx_t> MapColumnPositions(const vector<ColumnIndex> &column_ids);

} // namespace duckdb
