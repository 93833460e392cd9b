/*
 * Decides from each file's min/max, null count and NaN flag whether it can hold a row that passes
 * the filters. Table filters go through FiltersExcludeFile, which rebuilds DuckDB statistics and
 * lets the filter judge them; whole expressions go through the evaluator, driven by
 * PruneFilesByStatistics. Both lean towards keeping: a missing statistic, a failed cast or an
 * unsupported type does not exclude a file. The evaluator also separates MAY_MATCH, a filter it
 * understands, from UNKNOWN, one it cannot judge, and the pruning loop drops a file on NO_MATCH
 * alone. RecordFileFilterInfo then passes the outcome to the operator's info.
 */
#include "scan/brevora_stats_pruning.hpp"

#include "duckdb/planner/expression/bound_columnref_expression.hpp"
#include "duckdb/planner/expression/bound_comparison_expression.hpp"
#include "duckdb/planner/expression/bound_conjunction_expression.hpp"
#include "duckdb/planner/expression/bound_constant_expression.hpp"
#include "duckdb/planner/expression/bound_operator_expression.hpp"
#include "duckdb/planner/expression/bound_reference_expression.hpp"
#include "duckdb/storage/statistics/numeric_stats.hpp"
#include "duckdb/storage/statistics/string_stats.hpp"

#include <cmath>

namespace duckdb {

namespace {

bool IsColumnExpression(const Expression &expr) {
	return expr.GetExpressionClass() == ExpressionClass::BOUND_COLUMN_REF ||
	       expr.GetExpressionClass() == ExpressionClass::BOUND_REF;
}

bool IsNaNConstant(const Value &value) {
	if (value.IsNull()) {
		return false;
	}
	switch (value.type().id()) {
	case LogicalTypeId::FLOAT:
		return std::isnan(value.GetValue<float>());
	case LogicalTypeId::DOUBLE:
		return std::isnan(value.GetValue<double>());
	default:
		return false;
	}
}

//! A strict cast; a value already of the target type is taken as it is.
bool StrictCast(const Value &value, const LogicalType &type, Value &result) {
	if (value.type() == type) {
		result = value;
		return true;
	}
	string error;
	try {
		return value.DefaultTryCastAs(type, result, &error, true);
	} catch (std::exception &) {
		// A cast that throws counts as one that failed, so callers fall back to keeping the file.
		return false;
	}
}

// The pointer refers into the file's own map and is valid only while that entry exists. Null means
// the file reports nothing for the column.
const BrevoraColumnStats *FindStats(const BrevoraFileEntry &file, const string &name) {
	auto entry = file.column_stats.find(name);
	return entry == file.column_stats.end() ? nullptr : &entry->second;
}

BrevoraFilterVerdict FromBool(bool may_match) {
	return may_match ? BrevoraFilterVerdict::MAY_MATCH : BrevoraFilterVerdict::NO_MATCH;
}

} // namespace

// The row count must be positive, or a file with 0 rows and 0 nulls would pass as all null. With
// 100 rows, only a reported null count of 100 qualifies.
bool ColumnAllNull(const BrevoraColumnStats &stats, const BrevoraFileEntry &file) {
	return stats.has_null_count && file.record_count > 0 && stats.null_count == file.record_count;
}

// Only false is a statement: no value between min and max can satisfy the comparison. True covers
// both a possible match and everything that cannot be judged, so each early exit returns true.
bool MayMatchComparison(const BrevoraColumnStats &stats, const LogicalType &column_type, ExpressionType op,
                        const Value &constant) {
	if (constant.IsNull()) {
		return true;
	}
	switch (column_type.id()) {
	case LogicalTypeId::INVALID:
	case LogicalTypeId::SQLNULL:
	case LogicalTypeId::BOOLEAN:
	case LogicalTypeId::BLOB:
	case LogicalTypeId::TIME_TZ:
		return true;
	case LogicalTypeId::FLOAT:
	case LogicalTypeId::DOUBLE:
		// A NaN sorts above every number, so min/max say nothing unless the file rules NaN out.
		if (!(stats.has_contains_nan && !stats.contains_nan)) {
			return true;
		}
		break;
	default:
		break;
	}
	if (IsNaNConstant(constant) || !stats.has_min_max) {
		return true;
	}
	Value min, max;
	// The bounds are brought to the constant's type, not the other way round, so both sides of the
	// comparisons below have one type. A bound that does not convert leaves the file in.
	if (!StrictCast(stats.min, constant.type(), min) || !StrictCast(stats.max, constant.type(), max)) {
		return true;
	}
	auto &c = constant;
	switch (op) {
	case ExpressionType::COMPARE_EQUAL:
		// With bounds 10 and 20, `= 25` fails the second half and rules the file out, while `= 15`
		// passes even if no row holds 15.
		return min <= c && c <= max;
	case ExpressionType::COMPARE_NOTEQUAL:
		// Inequality can be ruled out only when a single value fills the range: bounds 7 and 7
		// with constant 7. Bounds 7 and 8 always leave a possible match.
		return !(min == max && min == c);
	case ExpressionType::COMPARE_LESSTHAN:
		// Only the lower bound matters here. With min 10, `< 10` rules the file out and `<= 10`
		// keeps it; the two greater-than cases mirror this with the upper bound.
		return min < c;
	case ExpressionType::COMPARE_LESSTHANOREQUALTO:
		return min <= c;
	case ExpressionType::COMPARE_GREATERTHAN:
		return c < max;
	case ExpressionType::COMPARE_GREATERTHANOREQUALTO:
		return max >= c;
	default:
		return true;
	}
}

// FLOAT and DOUBLE are not listed, so a table filter on them does not drop a file through
// BuildColumnStatistics. MayMatchComparison can still do so once the file rules NaN out.
bool IsStatisticsCapableType(const LogicalType &type) {
	switch (type.id()) {
	case LogicalTypeId::TINYINT:
	case LogicalTypeId::SMALLINT:
	case LogicalTypeId::INTEGER:
	case LogicalTypeId::BIGINT:
	case LogicalTypeId::DATE:
	case LogicalTypeId::TIME:
	case LogicalTypeId::TIMESTAMP_SEC:
	case LogicalTypeId::TIMESTAMP_MS:
	case LogicalTypeId::TIMESTAMP:
	case LogicalTypeId::TIMESTAMP_NS:
	case LogicalTypeId::DECIMAL:
	case LogicalTypeId::UTINYINT:
	case LogicalTypeId::USMALLINT:
	case LogicalTypeId::UINTEGER:
	case LogicalTypeId::UBIGINT:
	case LogicalTypeId::TIMESTAMP_TZ:
	case LogicalTypeId::VARCHAR:
		return true;
	default:
		return false;
	}
}

// A null result means that nothing can be concluded, and the caller must keep the file. An
// all-null column gives null too, since it has no values for bounds to describe.
unique_ptr<BaseStatistics> BuildColumnStatistics(const BrevoraFileEntry &file, const string &name,
                                                 const LogicalType &type) {
	if (!IsStatisticsCapableType(type)) {
		return nullptr;
	}
	auto stats = FindStats(file, name);
	if (!stats || ColumnAllNull(*stats, file) || !stats->has_min_max) {
		return nullptr;
	}
	if (type.id() == LogicalTypeId::VARCHAR) {
		// Starts from unknown so that only the bounds set below are claimed; whatever else string
		// statistics track stays open.
		auto result = StringStats::CreateUnknown(type);
		auto min_text = StringValue::Get(stats->min);
		auto max_text = StringValue::Get(stats->max);
		StringStats::SetMin(result, string_t(min_text));
		StringStats::SetMax(result, string_t(max_text));
		// Both nulls and values are declared possible, so a null test is not decided from these
		// statistics even when the file reports a null count.
		result.Set(StatsInfo::CAN_HAVE_NULL_AND_VALID_VALUES);
		return result.ToUnique();
	}
	Value min, max;
	if (!StrictCast(stats->min, type, min) || !StrictCast(stats->max, type, max)) {
		return nullptr;
	}
	auto result = NumericStats::CreateUnknown(type);
	NumericStats::SetMin(result, min);
	NumericStats::SetMax(result, max);
	result.Set(StatsInfo::CAN_HAVE_NULL_AND_VALID_VALUES);
	return result.ToUnique();
}

// The filters are joined by AND, so one that is always false excludes the file. Each is keyed by
// its position in `column_ids`, which in turn holds the index into `names` and `types`: with ids
// {4, 0}, the filter at key 1 concerns names[0].
bool FiltersExcludeFile(const BrevoraFileEntry &file, const vector<string> &names, const vector<LogicalType> &types,
                        const vector<column_t> &column_ids, const TableFilterSet &filters) {
	for (auto &entry : filters.filters) {
		if (entry.first >= column_ids.size()) {
			continue;
		}
		auto column_id = column_ids[entry.first];
		// Virtual columns have no entry in the name list, and skipping a filter can only keep the
		// file.
		if (IsVirtualColumn(column_id) || column_id >= names.size() || column_id >= types.size()) {
			continue;
		}
		auto stats = BuildColumnStatistics(file, names[column_id], types[column_id]);
		if (stats && entry.second->CheckStatistics(*stats) == FilterPropagateResult::FILTER_ALWAYS_FALSE) {
			return true;
		}
	}
	return false;
}

BrevoraFilterEvaluator::BrevoraFilterEvaluator(const vector<string> &column_names_p, vector<column_t> column_ids_p,
                                               const vector<string> &table_column_names,
                                               const vector<LogicalType> &table_column_types)
    : column_names(column_names_p), column_ids(std::move(column_ids_p)) {
	// Pairs names and types up to the shorter list, so no index runs past either; a name left
	// without a type is later reported as SQLNULL.
	auto count = MinValue(table_column_names.size(), table_column_types.size());
	for (idx_t i = 0; i < count; i++) {
		column_types.emplace(table_column_names[i], table_column_types[i]);
	}
}

bool BrevoraFilterEvaluator::ResolveColumn(const Expression &expr, string &name) const {
	idx_t index;
	if (expr.GetExpressionClass() == ExpressionClass::BOUND_COLUMN_REF) {
		index = expr.Cast<BoundColumnRefExpression>().binding.column_index;
	} else if (expr.GetExpressionClass() == ExpressionClass::BOUND_REF) {
		index = expr.Cast<BoundReferenceExpression>().index;
	} else {
		return false;
	}
	// Two lookups, two bounds: the expression's index into the projected ids, then that id into
	// the names. A virtual column's id fails the second one, which makes the callers answer
	// UNKNOWN. `name` is written only on success.
	if (index >= column_ids.size() || column_ids[index] >= column_names.size()) {
		return false;
	}
	name = column_names[column_ids[index]];
	return true;
}

LogicalType BrevoraFilterEvaluator::ColumnType(const string &name) const {
	auto entry = column_types.find(name);
	// SQLNULL is one of the types for which MayMatchComparison always returns true, so an unknown
	// column cannot drop a file.
	return entry == column_types.end() ? LogicalType::SQLNULL : entry->second;
}

BrevoraFilterVerdict BrevoraFilterEvaluator::EvaluateNullTest(const Expression &filter,
                                                              const BrevoraFileEntry &file) const {
	auto &op = filter.Cast<BoundOperatorExpression>();
	string name;
	if (op.children.empty() || !ResolveColumn(*op.children[0], name)) {
		return BrevoraFilterVerdict::UNKNOWN;
	}
	auto stats = FindStats(file, name);
	// The filter is understood but this file has no figures for the column, hence MAY_MATCH and
	// not UNKNOWN.
	if (!stats) {
		return BrevoraFilterVerdict::MAY_MATCH;
	}
	if (filter.GetExpressionType() == ExpressionType::OPERATOR_IS_NOT_NULL) {
		return FromBool(!ColumnAllNull(*stats, file));
	}
	// IS NULL is ruled out only by a reported count of zero; a missing count keeps the file. With
	// 100 rows, a count of 0 rules out IS NULL, 100 rules out IS NOT NULL, and anything between
	// keeps both.
	return FromBool(!(stats->has_null_count && stats->null_count == 0));
}

// Treats the list as a chain of equality tests and stops at the first that may match. For bounds
// 10 and 20, IN (5, 25) gives NO_MATCH and IN (5, 15) gives MAY_MATCH.
BrevoraFilterVerdict BrevoraFilterEvaluator::EvaluateIn(const Expression &filter, const BrevoraFileEntry &file) const {
	auto &op = filter.Cast<BoundOperatorExpression>();
	string name;
	if (op.children.size() < 2 || !IsColumnExpression(*op.children[0]) || !ResolveColumn(*op.children[0], name)) {
		return BrevoraFilterVerdict::UNKNOWN;
	}
	auto stats = FindStats(file, name);
	if (!stats || ColumnAllNull(*stats, file)) {
		return BrevoraFilterVerdict::MAY_MATCH;
	}
	auto type = ColumnType(name);
	for (idx_t i = 1; i < op.children.size(); i++) {
		auto &element = *op.children[i];
		if (element.GetExpressionClass() != ExpressionClass::BOUND_CONSTANT) {
			// An element that is not a constant could take any value at run time, so the rest of
			// the list need not be checked.
			return BrevoraFilterVerdict::MAY_MATCH;
		}
		auto &value = element.Cast<BoundConstantExpression>().value;
		if (value.IsNull()) {
			// Equality with NULL is never true, so the element adds no match; a list of nothing
			// but NULLs ends in NO_MATCH.
			continue;
		}
		if (MayMatchComparison(*stats, type, ExpressionType::COMPARE_EQUAL, value)) {
			return BrevoraFilterVerdict::MAY_MATCH;
		}
	}
	return BrevoraFilterVerdict::NO_MATCH;
}

BrevoraFilterVerdict BrevoraFilterEvaluator::EvaluateComparison(const Expression &filter,
                                                                const BrevoraFileEntry &file) const {
	auto &comparison = filter.Cast<BoundComparisonExpression>();
	auto op = filter.GetExpressionType();
	const Expression *column;
	const Expression *constant;
	if (IsColumnExpression(*comparison.left) &&
	    comparison.right->GetExpressionClass() == ExpressionClass::BOUND_CONSTANT) {
		column = comparison.left.get();
		constant = comparison.right.get();
	} else if (IsColumnExpression(*comparison.right) &&
	           comparison.left->GetExpressionClass() == ExpressionClass::BOUND_CONSTANT) {
		column = comparison.right.get();
		constant = comparison.left.get();
		// The tests below expect the column on the left, so `5 < x` becomes `x > 5`. Without the
		// flip the wrong bound would be checked.
		op = FlipComparisonExpression(op);
	} else {
		return BrevoraFilterVerdict::UNKNOWN;
	}
	switch (op) {
	case ExpressionType::COMPARE_EQUAL:
	case ExpressionType::COMPARE_NOTEQUAL:
	case ExpressionType::COMPARE_LESSTHAN:
	case ExpressionType::COMPARE_LESSTHANOREQUALTO:
	case ExpressionType::COMPARE_GREATERTHAN:
	case ExpressionType::COMPARE_GREATERTHANOREQUALTO:
		break;
	default:
		// Other comparisons, such as IS DISTINCT FROM, give nulls a meaning that min and max do
		// not cover.
		return BrevoraFilterVerdict::UNKNOWN;
	}
	string name;
	if (!ResolveColumn(*column, name)) {
		return BrevoraFilterVerdict::UNKNOWN;
	}
	auto stats = FindStats(file, name);
	if (!stats || ColumnAllNull(*stats, file)) {
		return BrevoraFilterVerdict::MAY_MATCH;
	}
	auto &value = constant->Cast<BoundConstantExpression>().value;
	return FromBool(MayMatchComparison(*stats, ColumnType(name), op, value));
}

BrevoraFilterVerdict BrevoraFilterEvaluator::Evaluate(const Expression &filter, const BrevoraFileEntry &file) const {
	switch (filter.GetExpressionClass()) {
	case ExpressionClass::BOUND_CONJUNCTION: {
		auto &conjunction = filter.Cast<BoundConjunctionExpression>();
		// Must come before the loop: with no children `all_no` would stay true, and an empty OR
		// would drop every file.
		if (conjunction.children.empty()) {
			return BrevoraFilterVerdict::UNKNOWN;
		}
		bool any_no = false, any_may = false, all_no = true;
		for (auto &child : conjunction.children) {
			auto verdict = Evaluate(*child, file);
			any_no = any_no || verdict == BrevoraFilterVerdict::NO_MATCH;
			any_may = any_may || verdict == BrevoraFilterVerdict::MAY_MATCH;
			all_no = all_no && verdict == BrevoraFilterVerdict::NO_MATCH;
		}
		if (filter.GetExpressionType() == ExpressionType::CONJUNCTION_AND) {
			// One impossible branch settles an AND even when the others are UNKNOWN, because no
			// row can pass all of them.
			return any_no ? BrevoraFilterVerdict::NO_MATCH
			              : (any_may ? BrevoraFilterVerdict::MAY_MATCH : BrevoraFilterVerdict::UNKNOWN);
		}
		if (all_no) {
			return BrevoraFilterVerdict::NO_MATCH;
		}
		// An OR needs every branch ruled out. NO_MATCH with UNKNOWN gives MAY_MATCH, since the
		// branch that could not be judged may still let rows through.
		return (any_no || any_may) ? BrevoraFilterVerdict::MAY_MATCH : BrevoraFilterVerdict::UNKNOWN;
	}
	case ExpressionClass::BOUND_OPERATOR:
		switch (filter.GetExpressionType()) {
		case ExpressionType::OPERATOR_IS_NULL:
		case ExpressionType::OPERATOR_IS_NOT_NULL:
			return EvaluateNullTest(filter, file);
		case ExpressionType::COMPARE_IN:
			return EvaluateIn(filter, file);
		default:
			return BrevoraFilterVerdict::UNKNOWN;
		}
	case ExpressionClass::BOUND_COMPARISON:
		return EvaluateComparison(filter, file);
	default:
		return BrevoraFilterVerdict::UNKNOWN;
	}
}

// Returns ascending indexes into `files`, not the entries, so they hold only for this same vector.
// A file without any column statistics is kept unseen.
BrevoraPruneResult PruneFilesByStatistics(const vector<BrevoraFileEntry> &files,
                                          const vector<unique_ptr<Expression>> &filters,
                                          const BrevoraFilterEvaluator &evaluator) {
	BrevoraPruneResult result;
	bool described = false;
	for (idx_t i = 0; i < files.size(); i++) {
		auto &file = files[i];
		if (file.column_stats.empty()) {
			result.kept.push_back(i);
			continue;
		}
		// One file is enough for the description: whether a verdict is UNKNOWN depends on the
		// filter's form and columns, not on the file's figures. If no file has statistics, the
		// description stays empty.
		if (!described) {
			described = true;
			for (auto &filter : filters) {
				if (evaluator.Evaluate(*filter, file) != BrevoraFilterVerdict::UNKNOWN) {
					result.description += (result.description.empty() ? "" : " AND ") + filter->ToString();
				}
			}
		}
		bool keep = true;
		for (auto &filter : filters) {
			if (evaluator.Evaluate(*filter, file) == BrevoraFilterVerdict::NO_MATCH) {
				keep = false;
				break;
			}
		}
		if (keep) {
			result.kept.push_back(i);
		} else {
			result.any_dropped = true;
		}
	}
	return result;
}

// An empty description means no filter took part in pruning, and the operator's info is left as it
// was.
void RecordFileFilterInfo(ExtraOperatorInfo &info, const BrevoraPruneResult &result, idx_t file_count) {
	if (result.description.empty()) {
		return;
	}
	info.file_filters = result.description;
	// The first total stays through later rounds while the kept count is overwritten: 100 files
	// cut to 40 and then to 10 read as 10 of 100, not 10 of 40.
	if (!info.total_files.IsValid()) {
		info.total_files = file_count;
	}
	info.filtered_files = result.kept.size();
}

} // namespace duckdb
