/*
 * Checks how column statistics decide whether a data file can be left out of a scan. Small
 * builders assemble bound expressions over one fixed table, and a sample file supplies bounds,
 * null counts and a NaN flag. The expression tests go from a built filter to a verdict, then from
 * verdicts over several files to a kept list and the plan's text and counts. The last test takes
 * the other path, where bounds become engine statistics that are tested against table filters.
 */
#include "scan/brevora_stats_pruning.hpp"

#include "duckdb/planner/expression/bound_columnref_expression.hpp"
#include "duckdb/planner/expression/bound_comparison_expression.hpp"
#include "duckdb/planner/expression/bound_conjunction_expression.hpp"
#include "duckdb/planner/expression/bound_constant_expression.hpp"
#include "duckdb/planner/expression/bound_operator_expression.hpp"
#include "duckdb/planner/filter/constant_filter.hpp"
#include "duckdb/planner/filter/null_filter.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace duckdb {
namespace {

// Names and types match by position, and that position also serves as column id and binding index,
// so a new column must go into both vectors and into the ids in MakeEvaluator. The evaluator keeps
// a reference to the name vector, which therefore has to outlive it.
const vector<string> kNames = {"x", "s", "d", "a", "b", "n"};
const vector<LogicalType> kTypes = {LogicalType::INTEGER, LogicalType::VARCHAR, LogicalType::DOUBLE,
                                    LogicalType::INTEGER, LogicalType::INTEGER, LogicalType::INTEGER};

idx_t ColumnIndex(const string &name) {
	for (idx_t i = 0; i < kNames.size(); i++) {
		if (kNames[i] == name) {
			return i;
		}
	}
	throw std::runtime_error("no column " + name);
}

// The binding carries the position: Col("a") binds to column 3, which the evaluator maps through
// id 3 back to "a".
unique_ptr<Expression> Col(const string &name) {
	auto index = ColumnIndex(name);
	return make_uniq<BoundColumnRefExpression>(name, kTypes[index], ColumnBinding(0, index));
}

unique_ptr<Expression> Const(Value value) {
	return make_uniq<BoundConstantExpression>(std::move(value));
}

unique_ptr<Expression> Cmp(ExpressionType type, unique_ptr<Expression> left, unique_ptr<Expression> right) {
	return make_uniq<BoundComparisonExpression>(type, std::move(left), std::move(right));
}

// For IN, the first child is the tested expression and the rest are the list; the NULL tests take
// one child.
unique_ptr<Expression> Op(ExpressionType type, vector<unique_ptr<Expression>> children) {
	auto result = make_uniq<BoundOperatorExpression>(type, LogicalType::BOOLEAN);
	result->children = std::move(children);
	return std::move(result);
}

unique_ptr<Expression> Conj(ExpressionType type, unique_ptr<Expression> l, unique_ptr<Expression> r) {
	return make_uniq<BoundConjunctionExpression>(type, std::move(l), std::move(r));
}

// The pointers are moved through an array because a braced vector would have to copy them, which
// unique_ptr forbids. At least one argument is needed, since an array cannot have zero elements.
template <class... ARGS>
vector<unique_ptr<Expression>> List(ARGS... args) {
	vector<unique_ptr<Expression>> result;
	unique_ptr<Expression> items[] = {std::move(args)...};
	for (auto &item : items) {
		result.push_back(std::move(item));
	}
	return result;
}

// Bounds are stored as text whatever the column's type, so they must be cast before comparing: as
// text, "9" would sort after "10". The null count is marked as known even at its default 0, which
// lets IS NULL rule a file out.
BrevoraColumnStats MinMax(const string &min, const string &max, int64_t null_count = 0) {
	BrevoraColumnStats stats;
	stats.has_min_max = true;
	stats.min = Value(min);
	stats.max = Value(max);
	stats.has_null_count = true;
	stats.null_count = null_count;
	return stats;
}

//! A file of 100 rows: x in [10, 20], s in ["b", "d"], a in [1, 1], b in [2, 2], n all NULL.
BrevoraFileEntry SampleFile() {
	BrevoraFileEntry file;
	file.path = "t/data_0.parquet";
	file.record_count = 100;
	file.column_stats["x"] = MinMax("10", "20");
	file.column_stats["s"] = MinMax("b", "d", 3);
	file.column_stats["a"] = MinMax("1", "1");
	file.column_stats["b"] = MinMax("2", "2");
	// The null count equals the record count, 100 of 100, which marks the column as NULL
	// throughout. No bounds are set, as there is no value to bound.
	BrevoraColumnStats all_null;
	all_null.has_null_count = true;
	all_null.null_count = 100;
	file.column_stats["n"] = all_null;
	// Both flags matter: the first says the file knows about NaN, the second that it holds none.
	// Without them the bounds 1.5 to 2.5 could not rule out 9.0.
	BrevoraColumnStats doubles = MinMax("1.5", "2.5");
	doubles.has_contains_nan = true;
	doubles.contains_nan = false;
	file.column_stats["d"] = doubles;
	return file;
}

BrevoraFilterEvaluator MakeEvaluator() {
	return BrevoraFilterEvaluator(kNames, {0, 1, 2, 3, 4, 5}, kNames, kTypes);
}

using E = ExpressionType;
using V = BrevoraFilterVerdict;

// Holds a function that builds the filter instead of the filter itself, because the cases are
// copied out of an initializer list and a unique_ptr cannot be.
struct FilterCase {
	const char *label;
	std::function<unique_ptr<Expression>()> filter;
	V expected;
};

// Bounds belong to the range, so x = 10 and x = 20 keep the file while x < 10 and x > 20 drop it.
// A mirrored comparison is turned round: 25 < x means x > 25, above the maximum 20. MAY_MATCH is
// also the answer for a comparison with NULL or a bound that does not cast, whereas UNKNOWN marks
// forms that are not evaluated, such as a comparison of two columns.
TEST(BrevoraStatsPruning, EvaluatesFilterFormsAgainstOneFile) {
	const double nan = std::numeric_limits<double>::quiet_NaN();
	vector<FilterCase> cases = {
	    {"x = 5 below min", [] { return Cmp(E::COMPARE_EQUAL, Col("x"), Const(Value::INTEGER(5))); }, V::NO_MATCH},
	    {"x = 10 at min", [] { return Cmp(E::COMPARE_EQUAL, Col("x"), Const(Value::INTEGER(10))); }, V::MAY_MATCH},
	    {"x = 20 at max", [] { return Cmp(E::COMPARE_EQUAL, Col("x"), Const(Value::INTEGER(20))); }, V::MAY_MATCH},
	    {"x = 21 above max", [] { return Cmp(E::COMPARE_EQUAL, Col("x"), Const(Value::INTEGER(21))); }, V::NO_MATCH},
	    {"25 < x mirrored", [] { return Cmp(E::COMPARE_LESSTHAN, Const(Value::INTEGER(25)), Col("x")); }, V::NO_MATCH},
	    {"5 < x mirrored", [] { return Cmp(E::COMPARE_LESSTHAN, Const(Value::INTEGER(5)), Col("x")); }, V::MAY_MATCH},
	    {"x < 10", [] { return Cmp(E::COMPARE_LESSTHAN, Col("x"), Const(Value::INTEGER(10))); }, V::NO_MATCH},
	    {"x <= 10", [] { return Cmp(E::COMPARE_LESSTHANOREQUALTO, Col("x"), Const(Value::INTEGER(10))); },
	     V::MAY_MATCH},
	    {"x > 20", [] { return Cmp(E::COMPARE_GREATERTHAN, Col("x"), Const(Value::INTEGER(20))); }, V::NO_MATCH},
	    {"x >= 20", [] { return Cmp(E::COMPARE_GREATERTHANOREQUALTO, Col("x"), Const(Value::INTEGER(20))); },
	     V::MAY_MATCH},
	    {"a <> 1 with min = max = 1", [] { return Cmp(E::COMPARE_NOTEQUAL, Col("a"), Const(Value::INTEGER(1))); },
	     V::NO_MATCH},
	    {"x <> 10 with a range", [] { return Cmp(E::COMPARE_NOTEQUAL, Col("x"), Const(Value::INTEGER(10))); },
	     V::MAY_MATCH},
	    {"x = NULL", [] { return Cmp(E::COMPARE_EQUAL, Col("x"), Const(Value(LogicalType::INTEGER))); },
	     V::MAY_MATCH},
	    {"s = 'a'", [] { return Cmp(E::COMPARE_EQUAL, Col("s"), Const(Value("a"))); }, V::NO_MATCH},
	    {"s = 'c'", [] { return Cmp(E::COMPARE_EQUAL, Col("s"), Const(Value("c"))); }, V::MAY_MATCH},
	    {"s = 5: min 'b' does not cast", [] { return Cmp(E::COMPARE_EQUAL, Col("s"), Const(Value::INTEGER(5))); },
	     V::MAY_MATCH},
	    {"x IN (1, 2)",
	     [] { return Op(E::COMPARE_IN, List(Col("x"), Const(Value::INTEGER(1)), Const(Value::INTEGER(2)))); },
	     V::NO_MATCH},
	    {"x IN (1, 15)",
	     [] { return Op(E::COMPARE_IN, List(Col("x"), Const(Value::INTEGER(1)), Const(Value::INTEGER(15)))); },
	     V::MAY_MATCH},
	    {"x IN (1, a)", [] { return Op(E::COMPARE_IN, List(Col("x"), Const(Value::INTEGER(1)), Col("a"))); },
	     V::MAY_MATCH},
	    {"x IN (NULL)", [] { return Op(E::COMPARE_IN, List(Col("x"), Const(Value(LogicalType::INTEGER)))); },
	     V::NO_MATCH},
	    {"x IS NULL with null_count 0", [] { return Op(E::OPERATOR_IS_NULL, List(Col("x"))); }, V::NO_MATCH},
	    {"s IS NULL with null_count 3", [] { return Op(E::OPERATOR_IS_NULL, List(Col("s"))); }, V::MAY_MATCH},
	    {"n IS NOT NULL when all NULL", [] { return Op(E::OPERATOR_IS_NOT_NULL, List(Col("n"))); }, V::NO_MATCH},
	    {"x IS NOT NULL", [] { return Op(E::OPERATOR_IS_NOT_NULL, List(Col("x"))); }, V::MAY_MATCH},
	    {"n = 5 when all NULL", [] { return Cmp(E::COMPARE_EQUAL, Col("n"), Const(Value::INTEGER(5))); },
	     V::MAY_MATCH},
	    {"d = 9.0 without NaN", [] { return Cmp(E::COMPARE_EQUAL, Col("d"), Const(Value::DOUBLE(9.0))); },
	     V::NO_MATCH},
	    {"d = NaN", [nan] { return Cmp(E::COMPARE_EQUAL, Col("d"), Const(Value::DOUBLE(nan))); }, V::MAY_MATCH},
	    {"a = 1 OR b = 3",
	     [] {
		     // a = 1 lies within [1, 1], so the file stays although b = 3 lies outside [2, 2]: OR
		     // needs one possible side.
		     return Conj(E::CONJUNCTION_OR, Cmp(E::COMPARE_EQUAL, Col("a"), Const(Value::INTEGER(1))),
		                 Cmp(E::COMPARE_EQUAL, Col("b"), Const(Value::INTEGER(3))));
	     },
	     V::MAY_MATCH},
	    {"a = 2 OR b = 3",
	     [] {
		     // Both sides are impossible, 2 above the maximum 1 and 3 above the maximum 2, so OR
		     // is ruled out.
		     return Conj(E::CONJUNCTION_OR, Cmp(E::COMPARE_EQUAL, Col("a"), Const(Value::INTEGER(2))),
		                 Cmp(E::COMPARE_EQUAL, Col("b"), Const(Value::INTEGER(3))));
	     },
	     V::NO_MATCH},
	    {"a = 2 AND b = 2",
	     [] {
		     // b = 2 is possible, but a = 2 lies above the maximum 1, and one impossible side is
		     // enough to rule out AND.
		     return Conj(E::CONJUNCTION_AND, Cmp(E::COMPARE_EQUAL, Col("a"), Const(Value::INTEGER(2))),
		                 Cmp(E::COMPARE_EQUAL, Col("b"), Const(Value::INTEGER(2))));
	     },
	     V::NO_MATCH},
	    {"x = a: no constant", [] { return Cmp(E::COMPARE_EQUAL, Col("x"), Col("a")); }, V::UNKNOWN},
	    {"x IS DISTINCT FROM: not handled", [] { return Cmp(E::COMPARE_DISTINCT_FROM, Col("x"), Const(Value::INTEGER(1))); },
	     V::UNKNOWN},
	};
	auto evaluator = MakeEvaluator();
	auto file = SampleFile();
	for (auto &c : cases) {
		auto filter = c.filter();
		EXPECT_EQ(int(evaluator.Evaluate(*filter, file)), int(c.expected)) << c.label;
	}
}

// The constant 9.0 lies above the maximum 2.5, so the bounds alone would drop the file. It must
// stay both when the presence of NaN is not known and when NaN is reported.
TEST(BrevoraStatsPruning, NaNAndMissingStatisticsKeepFiles) {
	auto file = SampleFile();
	// A DOUBLE column may hold NaN unless the file says it does not.
	file.column_stats["d"].has_contains_nan = false;
	auto evaluator = MakeEvaluator();
	auto filter = Cmp(E::COMPARE_EQUAL, Col("d"), Const(Value::DOUBLE(9.0)));
	EXPECT_EQ(evaluator.Evaluate(*filter, file), V::MAY_MATCH);
	file.column_stats["d"].has_contains_nan = true;
	file.column_stats["d"].contains_nan = true;
	EXPECT_EQ(evaluator.Evaluate(*filter, file), V::MAY_MATCH);
	// Statistics keyed in another case still apply; an absent column keeps the file.
	BrevoraFileEntry upper;
	upper.record_count = 10;
	upper.column_stats["X"] = MinMax("10", "20");
	// 5 lies below the minimum 10, so NO_MATCH proves that the bounds stored under "X" were found
	// for x.
	auto below = Cmp(E::COMPARE_EQUAL, Col("x"), Const(Value::INTEGER(5)));
	EXPECT_EQ(evaluator.Evaluate(*below, upper), V::NO_MATCH);
	auto other = Cmp(E::COMPARE_EQUAL, Col("a"), Const(Value::INTEGER(5)));
	EXPECT_EQ(evaluator.Evaluate(*other, upper), V::MAY_MATCH);
}

TEST(BrevoraStatsPruning, PrunesListAndDescribesEvaluatedFilters) {
	BrevoraFileEntry low, high, bare;
	low.record_count = high.record_count = 10;
	low.column_stats["x"] = MinMax("0", "9");
	high.column_stats["x"] = MinMax("10", "19");
	bare.path = "no-stats";
	vector<BrevoraFileEntry> files = {low, high, bare};
	auto evaluator = MakeEvaluator();

	// x = 5 fits [0, 9], misses [10, 19] and cannot be judged without statistics, so indexes 0 and
	// 2 are kept. x = a gives UNKNOWN: it drops nothing and stays out of the description.
	auto filters = List(Cmp(E::COMPARE_EQUAL, Col("x"), Const(Value::INTEGER(5))), Cmp(E::COMPARE_EQUAL, Col("x"), Col("a")));
	auto result = PruneFilesByStatistics(files, filters, evaluator);
	EXPECT_TRUE(result.any_dropped);
	EXPECT_EQ(result.kept, (vector<idx_t> {0, 2}));
	EXPECT_EQ(result.description, filters[0]->ToString());

	// filtered_files counts the files left after pruning, 2 of 3, not the dropped one.
	ExtraOperatorInfo info;
	RecordFileFilterInfo(info, result, files.size());
	EXPECT_EQ(info.file_filters, filters[0]->ToString());
	EXPECT_EQ(info.total_files.GetIndex(), 3u);
	EXPECT_EQ(info.filtered_files.GetIndex(), 2u);

	// Nothing dropped: the text is still recorded when a filter could be evaluated.
	auto wide = List(Cmp(E::COMPARE_GREATERTHANOREQUALTO, Col("x"), Const(Value::INTEGER(0))));
	auto kept_all = PruneFilesByStatistics(files, wide, evaluator);
	EXPECT_FALSE(kept_all.any_dropped);
	EXPECT_FALSE(kept_all.description.empty());
}

TEST(BrevoraStatsPruning, BuildsEngineStatisticsForTableFilters) {
	auto file = SampleFile();
	auto stats = BuildColumnStatistics(file, "x", LogicalType::INTEGER);
	ASSERT_TRUE(stats);
	// The result is null when bounds are missing, when the type is not supported, or when a bound
	// fails its cast, as "b" does for INTEGER.
	EXPECT_FALSE(BuildColumnStatistics(file, "n", LogicalType::INTEGER)) << "all NULL";
	EXPECT_FALSE(BuildColumnStatistics(file, "d", LogicalType::DOUBLE)) << "no engine statistics for DOUBLE";
	EXPECT_FALSE(BuildColumnStatistics(file, "s", LogicalType::INTEGER)) << "failed strict cast";
	EXPECT_TRUE(BuildColumnStatistics(file, "s", LogicalType::VARCHAR));

	// Table filters are keyed by position in this list: 0 leads to x and 1 to s.
	vector<column_t> column_ids = {0, 1};
	TableFilterSet below;
	below.filters[0] = make_uniq<ConstantFilter>(E::COMPARE_EQUAL, Value::INTEGER(5));
	EXPECT_TRUE(FiltersExcludeFile(file, kNames, kTypes, column_ids, below));
	TableFilterSet inside;
	inside.filters[0] = make_uniq<ConstantFilter>(E::COMPARE_EQUAL, Value::INTEGER(15));
	EXPECT_FALSE(FiltersExcludeFile(file, kNames, kTypes, column_ids, inside));
	TableFilterSet text;
	text.filters[1] = make_uniq<ConstantFilter>(E::COMPARE_EQUAL, Value("z"));
	EXPECT_TRUE(FiltersExcludeFile(file, kNames, kTypes, column_ids, text));
	TableFilterSet outside_ids;
	// Key 7 lies past the end of the two-entry list, so the filter cannot be tied to a column and
	// the file stays.
	outside_ids.filters[7] = make_uniq<ConstantFilter>(E::COMPARE_EQUAL, Value::INTEGER(5));
	EXPECT_FALSE(FiltersExcludeFile(file, kNames, kTypes, column_ids, outside_ids));
	// The statistics say nothing about NULLs, so the engine's NULL tests never drop a file.
	TableFilterSet is_null;
	// The evaluator answers NO_MATCH for x IS NULL from the null count 0, whereas this path keeps
	// the same file.
	is_null.filters[0] = make_uniq<IsNullFilter>();
	EXPECT_FALSE(FiltersExcludeFile(file, kNames, kTypes, column_ids, is_null));
}

} // namespace
} // namespace duckdb
