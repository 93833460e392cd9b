//===----------------------------------------------------------------------===//
// Deciding from a data file's column statistics whether a filter can match any of its rows.
// Pruning reads only the statistics that came with the snapshot or manifest: it opens no file.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_records.hpp"
#include "duckdb.hpp"
#include "duckdb/common/extra_operator_info.hpp"
#include "duckdb/planner/expression.hpp"
#include "duckdb/planner/table_filter.hpp"
#include "duckdb/storage/statistics/base_statistics.hpp"

namespace duckdb {

//! What one filter says about one file.
enum class BrevoraFilterVerdict : uint8_t { NO_MATCH = 0, MAY_MATCH = 1, UNKNOWN = 2 };

//! True when the file knows the column to be NULL in every one of its rows.
bool ColumnAllNull(const BrevoraColumnStats &stats, const BrevoraFileEntry &file);

//! Whether some value within the file's min/max may satisfy `column <op> constant`.
bool MayMatchComparison(const BrevoraColumnStats &stats, const LogicalType &column_type, ExpressionType op,
                        const Value &constant);

//! Types whose min and max the engine can hold as statistics.
bool IsStatisticsCapableType(const LogicalType &type);

//! Engine statistics of one column of a file, or null when the file cannot give them.
unique_ptr<BaseStatistics> BuildColumnStatistics(const BrevoraFileEntry &file, const string &name,
                                                 const LogicalType &type);

//! True when the engine's own statistics test proves some filter of the set always false on the file.
bool FiltersExcludeFile(const BrevoraFileEntry &file, const vector<string> &names, const vector<LogicalType> &types,
                        const vector<column_t> &column_ids, const TableFilterSet &filters);

//! Evaluates planner filter expressions against a file's statistics. Column references are
//! resolved through the scan's column ids into its column names, as the pushdown info gives them.
class BrevoraFilterEvaluator {
public:
	BrevoraFilterEvaluator(const vector<string> &column_names, vector<column_t> column_ids,
	                       const vector<string> &table_column_names, const vector<LogicalType> &table_column_types);

	BrevoraFilterVerdict Evaluate(const Expression &filter, const BrevoraFileEntry &file) const;

private:
	bool ResolveColumn(const Expression &expr, string &name) const;
	BrevoraFilterVerdict EvaluateComparison(const Expression &filter, const BrevoraFileEntry &file) const;
	BrevoraFilterVerdict EvaluateIn(const Expression &filter, const BrevoraFileEntry &file) const;
	BrevoraFilterVerdict EvaluateNullTest(const Expression &filter, const BrevoraFileEntry &file) const;
	LogicalType ColumnType(const string &name) const;

	const vector<string> &column_names;
	vector<column_t> column_ids;
	case_insensitive_map_t<LogicalType> column_types;
};

//! The outcome of pruning a file list at planning time.
struct BrevoraPruneResult {
	//! Indexes of the kept files, in list order.
	vector<idx_t> kept;
	//! Text of the filters that could be evaluated, shown in the plan; empty when none could.
	string description;
	bool any_dropped = false;
};

//! Keeps every file without statistics and every file no filter rules out.
BrevoraPruneResult PruneFilesByStatistics(const vector<BrevoraFileEntry> &files,
                                          const vector<unique_ptr<Expression>> &filters,
                                          const BrevoraFilterEvaluator &evaluator);

//! Shows the evaluated filters and the file counts in the plan; nothing when no filter could be evaluated.
void RecordFileFilterInfo(ExtraOperatorInfo &info, const BrevoraPruneResult &result, idx_t file_count);

} // namespace duckdb
