//===----------------------------------------------------------------------===//
// Composition of the scan SQL from the scan's columns and pushed filters. Names are quoted
// only where the engine's keyword rules need it; constants are written by the shared literal
// function so that a FLOAT or DOUBLE compares equal on the server exactly as it does locally.
//===----------------------------------------------------------------------===//
#include "remote/brevora_scan_sql.hpp"

#include "params/brevora_sql_literal.hpp"
#include "params/brevora_sql_text.hpp"
#include "remote/brevora_ndjson_row_decoder.hpp"

#include "duckdb/planner/filter/conjunction_filter.hpp"
#include "duckdb/planner/filter/constant_filter.hpp"
#include "duckdb/planner/filter/in_filter.hpp"

namespace duckdb {

namespace {

// Returns nullptr for a comparison it has no operator for, and RenderTableFilter then drops that
// filter.
const char *ComparisonOperator(ExpressionType type) {
	switch (type) {
	case ExpressionType::COMPARE_EQUAL:
		return "=";
	case ExpressionType::COMPARE_NOTEQUAL:
		return "<>";
	case ExpressionType::COMPARE_LESSTHAN:
		return "<";
	case ExpressionType::COMPARE_GREATERTHAN:
		return ">";
	case ExpressionType::COMPARE_LESSTHANOREQUALTO:
		return "<=";
	case ExpressionType::COMPARE_GREATERTHANOREQUALTO:
		return ">=";
	default:
		return nullptr;
	}
}

bool Writable(const Value &value) {
	return !value.IsNull() && IsInlinableParameter(value);
}

// Joins the children inside one pair of parentheses, so the result can be nested in a larger
// condition without changing its meaning. An empty result means the filter cannot be written.
string RenderConjunction(const ConjunctionFilter &filter, const string &path, const char *separator) {
	// Without this check an empty conjunction would come out as "()", which is not SQL.
	if (filter.child_filters.empty()) {
		return string();
	}
	string text = "(";
	for (idx_t i = 0; i < filter.child_filters.size(); i++) {
		auto child = RenderTableFilter(*filter.child_filters[i], path);
		if (child.empty()) {
			// Leaving one child out would widen an AND or narrow an OR: drop the whole filter.
			return string();
		}
		text += (i == 0 ? "" : separator) + child;
	}
	return text + ")";
}

//! The type the scan hands on for one column id, as the scan itself would answer it.
LogicalType ColumnIdType(const BrevoraScanSource &source, const ColumnIndex &column_id) {
	auto index = column_id.GetPrimaryIndex();
	auto entry = source.virtual_columns.find(index);
	if (entry != source.virtual_columns.end()) {
		return entry->second;
	}
	return index < source.returned_types.size() ? source.returned_types[index] : LogicalType::SQLNULL;
}

// Picks a column for a scan that asks for none, because a SELECT needs at least one item to return
// a row for each table row. The empty column comes first, as BuildColumnPath writes it as a plain
// NULL.
ColumnIndex AnyColumn(const BrevoraScanSource &source) {
	if (source.virtual_columns.count(COLUMN_IDENTIFIER_EMPTY)) {
		return ColumnIndex(COLUMN_IDENTIFIER_EMPTY);
	}
	if (source.virtual_columns.count(COLUMN_IDENTIFIER_ROW_ID)) {
		return ColumnIndex(COLUMN_IDENTIFIER_ROW_ID);
	}
	// Column 0 exists here: BuildScanSql has already refused a source without returned types.
	return ColumnIndex(0);
}

// The text stays empty, and that is what BuildRemoteScan tests to detect a refusal.
BrevoraScanSql Refuse(string reason) {
	BrevoraScanSql result;
	result.reason = std::move(reason);
	return result;
}

} // namespace

BrevoraColumnPath BuildColumnPath(const BrevoraScanSource &source, const ColumnIndex &column_id) {
	// Column ids addressed by field name do not exist in this engine version: every id has a
	// primary index, and one with child indexes still hands on the whole column.
	BrevoraColumnPath result;
	auto index = column_id.GetPrimaryIndex();
	// Must come before the virtual column test, because the id of the empty column also counts as
	// virtual and would be refused there.
	if (column_id.IsEmptyColumn()) {
		result.ok = true;
		result.path = "NULL";
		result.result_type = result.wire_type = ColumnIdType(source, column_id);
		return result;
	}
	if (column_id.IsVirtualColumn()) {
		result.reason = "a virtual column (a rowid, a filename or similar) that has no name on the server";
		return result;
	}
	// Both lists are checked, since the name and the type are read from them by the same index.
	if (index >= source.returned_types.size() || index >= source.names.size()) {
		result.reason = StringUtil::Format("column index %llu is outside the scan's %llu columns",
		                                   static_cast<uint64_t>(index),
		                                   static_cast<uint64_t>(source.returned_types.size()));
		return result;
	}
	result.ok = true;
	result.path = QuoteIdentifier(source.names[index]);
	result.result_type = ColumnIdType(source, column_id);
	result.wire_type = source.returned_types[index];
	return result;
}

// Sends these types as text and changes the path and wire type in place; the result type stays, so
// the two differ for such a column. Only the column's own type is looked at: a list of HUGEINT
// passes through unchanged and is left to CheckNdjsonRepresentable.
void CastForWire(string &path, const LogicalType &result_type, LogicalType &wire_type) {
	switch (result_type.id()) {
	case LogicalTypeId::TIMESTAMP_NS:
	case LogicalTypeId::INTERVAL:
	case LogicalTypeId::TIME_NS:
	case LogicalTypeId::UHUGEINT:
	case LogicalTypeId::HUGEINT:
		path = "CAST(" + path + " AS VARCHAR)";
		wire_type = LogicalType::VARCHAR;
		return;
	default:
		return;
	}
}

// Returns a condition in parentheses, or an empty string when the filter has no faithful text. The
// caller then leaves it out, and the server may send more rows than the filter admits.
string RenderTableFilter(const TableFilter &filter, const string &path) {
	switch (filter.filter_type) {
	case TableFilterType::CONSTANT_COMPARISON: {
		auto &constant = filter.Cast<ConstantFilter>();
		auto op = ComparisonOperator(constant.comparison_type);
		if (!op || !Writable(constant.constant)) {
			return string();
		}
		return "(" + path + " " + op + " " + BrevoraSqlLiteral(constant.constant) + ")";
	}
	case TableFilterType::IS_NULL:
		return "(" + path + " IS NULL)";
	case TableFilterType::IS_NOT_NULL:
		return "(" + path + " IS NOT NULL)";
	case TableFilterType::CONJUNCTION_AND:
		return RenderConjunction(filter.Cast<ConjunctionAndFilter>(), path, " AND ");
	case TableFilterType::CONJUNCTION_OR:
		return RenderConjunction(filter.Cast<ConjunctionOrFilter>(), path, " OR ");
	case TableFilterType::IN_FILTER: {
		auto &in = filter.Cast<InFilter>();
		// An empty list would give "IN ()", which is not valid SQL.
		if (in.values.empty()) {
			return string();
		}
		string list;
		for (auto &value : in.values) {
			// One value that cannot be written drops the whole filter, since a shorter list would
			// make the server leave out matching rows.
			if (!Writable(value)) {
				return string();
			}
			list += (list.empty() ? "" : ", ") + BrevoraSqlLiteral(value);
		}
		return "(" + path + " IN (" + list + "))";
	}
	default:
		// Struct extracts, optional, dynamic and expression filters have no faithful text.
		return string();
	}
}

// Maps a table column to its place in the scan's output. emplace keeps the first place of a
// repeated id: [7, 3, 7] gives 7 at 0 and 3 at 1.
std::map<idx_t, idx_t> MapColumnPositions(const vector<ColumnIndex> &column_ids) {
	std::map<idx_t, idx_t> positions;
	for (idx_t i = 0; i < column_ids.size(); i++) {
		positions.emplace(column_ids[i].GetPrimaryIndex(), i);
	}
	return positions;
}

// Builds the select list, the result and wire types and the aliases in step, so index i means the
// same column in each. A single column that cannot be sent refuses the whole scan.
BrevoraScanSql BuildScanSql(const BrevoraScanSource &source) {
	// A copy, because a scan without columns gets one added below.
	auto column_ids = source.column_ids;
	if (column_ids.empty()) {
		if (source.returned_types.empty()) {
			return Refuse(StringUtil::Format("a scan of \"%s\" with no columns at all", source.table_name));
		}
		column_ids.push_back(AnyColumn(source));
	}
	BrevoraScanSql result;
	vector<string> raw_paths;
	string select_list;
	for (idx_t i = 0; i < column_ids.size(); i++) {
		auto column = BuildColumnPath(source, column_ids[i]);
		if (!column.ok) {
			return Refuse(StringUtil::Format("the scan of \"%s\" reads %s", source.table_name, column.reason));
		}
		// The path is kept before CastForWire changes it, so that filters compare the typed
		// column. Compared as text, '10' would sort before '9'.
		raw_paths.push_back(column.path);
		CastForWire(column.path, column.result_type, column.wire_type);
		string reason;
		// Checks the wire type after the cast, so a plain HUGEINT column passes here as VARCHAR.
		if (!CheckNdjsonRepresentable(column.wire_type, reason)) {
			auto primary = column_ids[i].GetPrimaryIndex();
			// The id of the empty column lies past the names list, so the message falls back to
			// the path.
			auto name = primary < source.names.size() ? source.names[primary] : column.path;
			return Refuse(StringUtil::Format("column \"%s\".\"%s\" cannot cross the wire: %s", source.table_name,
			                                 name, reason));
		}
		// Numbered aliases stay distinct when a column is read twice, which matters because the
		// answer's values are found by these keys.
		auto alias = "_bv_" + std::to_string(i);
		result.result_types.push_back(column.result_type);
		result.wire_types.push_back(column.wire_type);
		result.column_aliases.push_back(alias);
		select_list += (i == 0 ? "" : ", ") + column.path + " AS \"" + alias + "\"";
	}
	string conditions;
	if (source.filters) {
		auto positions = MapColumnPositions(column_ids);
		for (auto &entry : source.filters->filters) {
			auto position = positions.find(entry.first);
			// A filter on a column outside the select list is not sent.
			if (position == positions.end() || !entry.second) {
				continue;
			}
			auto condition = RenderTableFilter(*entry.second, raw_paths[position->second]);
			if (!condition.empty()) {
				// The conditions are joined by AND, so leaving one out can only let more rows
				// through, never fewer.
				conditions += (conditions.empty() ? "" : " AND ") + condition;
			}
		}
	}
	// The text is set only after every column has passed, so an early refusal leaves it empty.
	result.text = "SELECT " + select_list + " FROM " + QuoteIdentifier(source.server_catalog) + "." +
	              QuoteIdentifier(source.schema_name) + "." + QuoteIdentifier(source.table_name);
	if (!conditions.empty()) {
		result.text += " WHERE " + conditions;
	}
	return result;
}

} // namespace duckdb
