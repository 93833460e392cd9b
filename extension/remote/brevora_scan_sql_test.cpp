/*
 * Checks the SELECT text built for a scan from two sides. The ScanSqlTest cases describe a made-up
 * table and compare the text, reason, types and aliases with written-out expectations, without
 * running any SQL. The round-trip test runs the text for each filter on an in-memory DuckDB and
 * compares the rows with those kept when the same filter is evaluated directly over the same
 * table. The small builders at the top make filters for both.
 */
#include "remote/brevora_scan_sql.hpp"

#include "duckdb/execution/expression_executor.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"
#include "duckdb/planner/expression/bound_reference_expression.hpp"
#include "duckdb/planner/filter/conjunction_filter.hpp"
#include "duckdb/planner/filter/constant_filter.hpp"
#include "duckdb/planner/filter/expression_filter.hpp"
#include "duckdb/planner/filter/in_filter.hpp"
#include "duckdb/planner/filter/null_filter.hpp"
#include "duckdb/planner/filter/optional_filter.hpp"
#include "duckdb/planner/expression/bound_constant_expression.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

unique_ptr<TableFilter> Compare(ExpressionType type, Value constant) {
	return make_uniq<ConstantFilter>(type, std::move(constant));
}

// Children are pushed left first, and the expected texts count on that order, as in ((a IS NULL)
// OR (a = 3)).
unique_ptr<TableFilter> Either(unique_ptr<TableFilter> left, unique_ptr<TableFilter> right) {
	auto filter = make_uniq<ConjunctionOrFilter>();
	filter->child_filters.push_back(std::move(left));
	filter->child_filters.push_back(std::move(right));
	return std::move(filter);
}

unique_ptr<TableFilter> Both(unique_ptr<TableFilter> left, unique_ptr<TableFilter> right) {
	auto filter = make_uniq<ConjunctionAndFilter>();
	filter->child_filters.push_back(std::move(left));
	filter->child_filters.push_back(std::move(right));
	return std::move(filter);
}

unique_ptr<TableFilter> InWithNull() {
	auto filter = make_uniq<InFilter>(vector<Value> {Value::INTEGER(1), Value::INTEGER(3)});
	// The engine refuses to build one; a filter carried in from elsewhere must still be safe.
	filter->values.push_back(Value(LogicalType::INTEGER));
	return std::move(filter);
}

// Column positions matter to the tests: "Select" (2) is a keyword and "my col" (3) has a space, so
// both need quotes; ts (1), my col (3) and iv (4) cross as text; u (5) is a UNION, which has no
// wire form. Callers fill in column_ids and filters.
BrevoraScanSource TableT() {
	BrevoraScanSource source;
	source.table_name = "t";
	source.server_catalog = "c";
	source.schema_name = "s";
	source.names = {"a", "ts", "Select", "my col", "iv", "u"};
	source.returned_types = {LogicalType::INTEGER,
	                         LogicalType::TIMESTAMP_NS,
	                         LogicalType::VARCHAR,
	                         LogicalType::HUGEINT,
	                         LogicalType::INTERVAL,
	                         LogicalType::UNION({{"x", LogicalType::INTEGER}})};
	source.virtual_columns = {{COLUMN_IDENTIFIER_EMPTY, LogicalType::BOOLEAN},
	                          {COLUMN_IDENTIFIER_ROW_ID, LogicalType::ROW_TYPE}};
	return source;
}

TEST(ScanSqlTest, TextCarriesTheScannedColumnsAndTheWritableFilters) {
	struct Case {
		vector<idx_t> columns;
		//! {column key, filter}
		vector<std::pair<idx_t, unique_ptr<TableFilter>>> filters;
		string text;
	};
	vector<Case> cases;
	auto add = [&](vector<idx_t> columns, string text) {
		cases.push_back(Case {std::move(columns), {}, std::move(text)});
	};
	// Attaches to the case added last, so it has to follow its add call.
	auto filter = [&](idx_t key, unique_ptr<TableFilter> table_filter) {
		cases.back().filters.emplace_back(key, std::move(table_filter));
	};
	const string from = " FROM c.s.t";
	add({0, 1}, "SELECT a AS \"_bv_0\", CAST(ts AS VARCHAR) AS \"_bv_1\"" + from + " WHERE (a > 5)");
	filter(0, Compare(ExpressionType::COMPARE_GREATERTHAN, Value::INTEGER(5)));
	// The filter key is the column's index in the table, 1, while the alias follows its position
	// in the scan, 0. The condition compares ts itself, not its text cast, and keeps all nine
	// fractional digits.
	add({1}, "SELECT CAST(ts AS VARCHAR) AS \"_bv_0\"" + from +
	             " WHERE (ts >= '2024-01-02 03:04:05.123456789'::TIMESTAMP_NS)");
	filter(1, Compare(ExpressionType::COMPARE_GREATERTHANOREQUALTO,
	                  Value("2024-01-02 03:04:05.123456789").DefaultCastAs(LogicalType::TIMESTAMP_NS)));
	// A SELECT list cannot be empty, so a scan of no columns asks for one NULL per row, which
	// keeps the row count.
	add({}, "SELECT NULL AS \"_bv_0\"" + from);
	// The filters are attached as 3, then 2, but the conditions are expected in column index
	// order.
	add({2, 3, 4}, "SELECT \"Select\" AS \"_bv_0\", CAST(\"my col\" AS VARCHAR) AS \"_bv_1\", CAST(iv AS VARCHAR) AS "
	               "\"_bv_2\"" +
	                   from + " WHERE (\"Select\" = 'it''s') AND (\"my col\" IS NOT NULL)");
	filter(3, make_uniq<IsNotNullFilter>());
	filter(2, Compare(ExpressionType::COMPARE_EQUAL, Value("it's")));
	// The NULL among the IN values, the MAP constant, the optional and the expression filter
	// have no faithful text: they are left out and applied locally.
	add({0, 2}, "SELECT a AS \"_bv_0\", \"Select\" AS \"_bv_1\"" + from);
	filter(0, InWithNull());
	filter(2, make_uniq<OptionalFilter>(Compare(ExpressionType::COMPARE_EQUAL, Value("x"))));
	// The condition a > 1 could be written by itself, but one child without a text drops the whole
	// AND here.
	add({0}, "SELECT a AS \"_bv_0\"" + from);
	filter(0, Both(Compare(ExpressionType::COMPARE_GREATERTHAN, Value::INTEGER(1)),
	               Compare(ExpressionType::COMPARE_EQUAL,
	                       Value::MAP(LogicalType::VARCHAR, LogicalType::INTEGER, {Value("k")}, {Value::INTEGER(1)}))));
	add({0}, "SELECT a AS \"_bv_0\"" + from);
	filter(0, make_uniq<ExpressionFilter>(make_uniq<BoundConstantExpression>(Value::BOOLEAN(true))));
	// The column is scanned twice and gets two aliases, yet its filter appears once.
	add({0, 0}, "SELECT a AS \"_bv_0\", a AS \"_bv_1\"" + from + " WHERE ((a IS NULL) OR (a = 3))");
	filter(0, Either(make_uniq<IsNullFilter>(), Compare(ExpressionType::COMPARE_EQUAL, Value::INTEGER(3))));
	// A filter on a column the scan does not hand on is not sent.
	filter(2, Compare(ExpressionType::COMPARE_EQUAL, Value("x")));
	add({0}, "SELECT a AS \"_bv_0\"" + from + " WHERE (a IN (1, 3))");
	filter(0, make_uniq<InFilter>(vector<Value> {Value::INTEGER(1), Value::INTEGER(3)}));

	for (auto &c : cases) {
		SCOPED_TRACE(c.text);
		auto source = TableT();
		for (auto column : c.columns) {
			source.column_ids.emplace_back(column);
		}
		// The source only points at this set, so it must live until BuildScanSql has returned. The
		// loop below moves the filters out of the case, which can therefore run only once.
		TableFilterSet filters;
		for (auto &entry : c.filters) {
			filters.filters[entry.first] = std::move(entry.second);
		}
		source.filters = &filters;
		auto sql = BuildScanSql(source);
		EXPECT_EQ(sql.text, c.text);
		EXPECT_EQ(sql.reason, "");
		EXPECT_EQ(sql.result_types.size(), std::max<size_t>(c.columns.size(), 1));
		for (idx_t i = 0; i < c.columns.size(); i++) {
			auto &type = source.returned_types[c.columns[i]];
			EXPECT_EQ(sql.result_types[i], type);
			// These are the types among the cases that cross as VARCHAR; a case with a further
			// such type needs it added here.
			bool as_text = type.id() == LogicalTypeId::TIMESTAMP_NS || type.id() == LogicalTypeId::HUGEINT ||
			               type.id() == LogicalTypeId::INTERVAL;
			EXPECT_EQ(sql.wire_types[i], as_text ? LogicalType::VARCHAR : type);
			EXPECT_EQ(sql.column_aliases[i], "_bv_" + std::to_string(i));
		}
	}
}

TEST(ScanSqlTest, ScansWithoutATextSayWhy) {
	struct Case {
		vector<ColumnIndex> columns;
		bool drop_columns;
		string reason;
	};
	// One unreadable column leaves the whole scan without a text, even next to column a in the
	// first case. The last case needs names and types cleared as well, because an empty column
	// list alone yields SELECT NULL.
	vector<Case> cases = {
	    {{ColumnIndex(0), ColumnIndex(COLUMN_IDENTIFIER_ROW_ID)}, false,
	     "the scan of \"t\" reads a virtual column (a rowid, a filename or similar) that has no name on the server"},
	    {{ColumnIndex(9)}, false, "the scan of \"t\" reads column index 9 is outside the scan's 6 columns"},
	    {{ColumnIndex(5)}, false,
	     "column \"t\".\"u\" cannot cross the wire: UNION(x INTEGER) has no representation in the /queries/run "
	     "NDJSON encoding"},
	    {{}, true, "a scan of \"t\" with no columns at all"},
	};
	for (auto &c : cases) {
		auto source = TableT();
		source.column_ids = c.columns;
		if (c.drop_columns) {
			source.names.clear();
			source.returned_types.clear();
		}
		auto sql = BuildScanSql(source);
		EXPECT_EQ(sql.text, "");
		EXPECT_EQ(sql.reason, c.reason);
	}
	// A struct column read through child indexes still hands on, and asks for, the whole column.
	auto source = TableT();
	source.names.push_back("p");
	source.returned_types.push_back(LogicalType::STRUCT({{"x", LogicalType::INTEGER}}));
	source.column_ids = {ColumnIndex(6, {ColumnIndex(0)})};
	auto sql = BuildScanSql(source);
	EXPECT_EQ(sql.text, "SELECT p AS \"_bv_0\" FROM c.s.t");
	EXPECT_EQ(sql.result_types[0], source.returned_types[6]);
}

//! Runs each scan text on a local engine and checks it returns exactly the rows the pushed
//! filter keeps when the engine applies it itself.
class ScanSqlRoundTripTest : public ::testing::Test {
protected:
	// Leaves the whole table in all_rows and a source that scans every column in table order. One
	// Fetch is enough because five rows fit in one chunk.
	void SetUp() override {
		Run("CREATE TABLE rt (i INTEGER, f FLOAT, d DOUBLE, s VARCHAR, h HUGEINT, ts TIMESTAMP_NS, iv INTERVAL)");
		// The first two timestamps lie one nanosecond apart, so a constant that lost its last
		// digit would pick the wrong row. The fourth row is NULL throughout, and the fifth holds
		// nan, inf and an empty string.
		Run("INSERT INTO rt VALUES "
		    "(1, '3.4567e-05'::FLOAT, '0.9529413657043353'::DOUBLE, 'it''s', 170141183460469231731687303715884105727, "
		    "'2024-01-02 03:04:05.123456789', INTERVAL 1 DAY), "
		    "(2, 0.1, 0.1, 'b', -5, '2024-01-02 03:04:05.123456788', INTERVAL 2 HOUR), "
		    "(3, 1e30, 1e300, 'caf\xC3\xA9', 0, '1970-01-01', INTERVAL 1 MICROSECOND), "
		    "(NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
		    "(5, 'nan', 'inf', '', 12, '2262-01-01', INTERVAL 0 DAY)");
		auto all = con.Query("SELECT * FROM rt");
		all_rows = all->Fetch();
		for (idx_t i = 0; i < all->names.size(); i++) {
			source.names.push_back(all->names[i]);
			source.returned_types.push_back(all->types[i]);
			source.column_ids.emplace_back(i);
		}
		source.table_name = "rt";
		// These are DuckDB's own names for an in-memory database, so the three-part table name
		// resolves on this connection.
		source.server_catalog = "memory";
		source.schema_name = "main";
	}

	void Run(const string &sql) {
		auto result = con.Query(sql);
		ASSERT_FALSE(result->HasError()) << result->GetError();
	}

	//! Rows as text, every value cast to VARCHAR as the wire would carry it.
	static vector<string> RowTexts(DataChunk &chunk, const SelectionVector *sel, idx_t count) {
		vector<string> rows;
		for (idx_t r = 0; r < count; r++) {
			// With a selection, r counts the kept rows and get_index gives the row's place in the
			// chunk.
			auto row = sel ? sel->get_index(r) : r;
			string text;
			for (idx_t c = 0; c < chunk.ColumnCount(); c++) {
				text += chunk.GetValue(c, row).ToString() + "|";
			}
			rows.push_back(text);
		}
		return rows;
	}

	// The null path opens an in-memory database; con is built from db, so db has to stay declared
	// first.
	DuckDB db {nullptr};
	Connection con {db};
	BrevoraScanSource source;
	unique_ptr<DataChunk> all_rows;
};

TEST_F(ScanSqlRoundTripTest, WrittenFiltersKeepExactlyTheRowsTheEngineKeeps) {
	auto type_of = [&](idx_t column) {
		return source.returned_types[column];
	};
	auto cast = [&](const string &text, idx_t column) {
		return Value(text).DefaultCastAs(type_of(column));
	};
	vector<std::pair<idx_t, unique_ptr<TableFilter>>> cases;
	// With i being 1, 2, 3, NULL and 5, each comparison with 2 keeps some rows but not all: <=
	// keeps 1 and 2, <> keeps 1, 3 and 5, and NULL is never kept.
	for (auto comparison : {ExpressionType::COMPARE_EQUAL, ExpressionType::COMPARE_NOTEQUAL,
	                        ExpressionType::COMPARE_LESSTHAN, ExpressionType::COMPARE_GREATERTHAN,
	                        ExpressionType::COMPARE_LESSTHANOREQUALTO, ExpressionType::COMPARE_GREATERTHANOREQUALTO}) {
		cases.emplace_back(0, Compare(comparison, Value::INTEGER(2)));
	}
	// Equality shows lost precision: 0.1f widened to DOUBLE is about 0.1000000015, so comparing it
	// with the DOUBLE 0.1 would miss the row.
	cases.emplace_back(1, Compare(ExpressionType::COMPARE_EQUAL, Value::FLOAT(3.4567e-05f)));
	cases.emplace_back(1, Compare(ExpressionType::COMPARE_EQUAL, Value::FLOAT(0.1f)));
	// DuckDB sorts nan above all other floats, inf included, so only the fifth row is kept.
	cases.emplace_back(1, Compare(ExpressionType::COMPARE_GREATERTHANOREQUALTO, cast("nan", 1)));
	cases.emplace_back(2, Compare(ExpressionType::COMPARE_EQUAL, Value::DOUBLE(0.9529413657043353)));
	cases.emplace_back(2, Compare(ExpressionType::COMPARE_LESSTHAN, cast("inf", 2)));
	cases.emplace_back(3, Compare(ExpressionType::COMPARE_EQUAL, Value("it's")));
	cases.emplace_back(3, make_uniq<InFilter>(vector<Value> {Value("caf\xC3\xA9"), Value("")}));
	cases.emplace_back(4, Compare(ExpressionType::COMPARE_EQUAL, cast("170141183460469231731687303715884105727", 4)));
	cases.emplace_back(5, Compare(ExpressionType::COMPARE_EQUAL, cast("2024-01-02 03:04:05.123456789", 5)));
	cases.emplace_back(6, Compare(ExpressionType::COMPARE_EQUAL, cast("1 microsecond", 6)));
	cases.emplace_back(0, make_uniq<IsNullFilter>());
	cases.emplace_back(5, make_uniq<IsNotNullFilter>());
	cases.emplace_back(0, Either(make_uniq<IsNullFilter>(), Compare(ExpressionType::COMPARE_EQUAL, Value::INTEGER(3))));
	cases.emplace_back(0, Both(Compare(ExpressionType::COMPARE_GREATERTHAN, Value::INTEGER(1)),
	                           Compare(ExpressionType::COMPARE_LESSTHAN, Value::INTEGER(5))));

	for (auto &c : cases) {
		auto column = c.first;
		auto &filter = *c.second;
		TableFilterSet filters;
		// Copied because the original is turned into the engine's expression below.
		filters.filters[column] = filter.Copy();
		source.filters = &filters;
		auto sql = BuildScanSql(source);
		SCOPED_TRACE(sql.text);
		// A filter left out of the text is legal for a scan, but would leave no written condition
		// to test.
		ASSERT_NE(sql.text.find(" WHERE "), string::npos);

		BoundReferenceExpression reference(type_of(column), column);
		auto expression = filter.ToExpression(reference);
		ExpressionExecutor executor(*con.context, *expression);
		SelectionVector kept(STANDARD_VECTOR_SIZE);
		auto count = executor.SelectExpression(*all_rows, kept);
		auto expected = RowTexts(*all_rows, &kept, count);
		// If no row were expected, a condition that drops everything would pass.
		ASSERT_GT(count, 0u);

		auto result = con.Query(sql.text);
		ASSERT_FALSE(result->HasError()) << result->GetError();
		auto chunk = result->Fetch();
		vector<string> actual;
		if (chunk) {
			// The cast columns come back as text; read them back as their result types.
			DataChunk typed;
			typed.Initialize(Allocator::DefaultAllocator(), sql.result_types);
			for (idx_t r = 0; r < chunk->size(); r++) {
				for (idx_t col = 0; col < chunk->ColumnCount(); col++) {
					typed.SetValue(col, r, chunk->GetValue(col, r).DefaultCastAs(sql.result_types[col]));
				}
			}
			typed.SetCardinality(chunk->size());
			actual = RowTexts(typed, nullptr, typed.size());
		}
		// Order counts too: with no ORDER BY, this relies on DuckDB keeping insertion order by
		// default.
		EXPECT_EQ(actual, expected);
	}
}

} // namespace
} // namespace duckdb
