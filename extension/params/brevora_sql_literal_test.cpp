/*
 * Writes values with BrevoraSqlLiteral and has a real engine parse the text, so that exactness is
 * judged by the engine and not by expected strings alone. One test reads single literals back and
 * compares value and type; another sets a long inlined list against the same list bound as a
 * parameter. The others pin down which values are refused, and how whole statements look and
 * compute once InlineQueryParameters has filled them. gtest builds the fixture anew for each test,
 * so no state passes between them.
 */
#include "params/brevora_query_parameters.hpp"
#include "params/brevora_sql_literal.hpp"

#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace duckdb {
namespace {

class SqlLiteralTest : public ::testing::Test {
protected:
	// A null path opens an in-memory database. It must stay declared above the connection, since
	// members are built in declaration order and the connection needs a live database.
	DuckDB db {nullptr};
	Connection con {db};

	//! The value the engine reads back from the text.
	Value ReadBack(const string &literal) {
		auto result = con.Query("SELECT " + literal);
		if (result->HasError()) {
			ADD_FAILURE() << literal << ": " << result->GetError();
			// ADD_FAILURE does not stop the test, so a NULL stands in for the result and the
			// caller's loop goes on to the remaining cases.
			return Value();
		}
		return result->GetValue(0, 0);
	}
};

TEST_F(SqlLiteralTest, EveryLiteralReadsBackAsTheSameValueAndType) {
	auto point = child_list_t<Value> {{"the x", Value::DOUBLE(0.1)}, {"Label", Value("it's")}};
	// Values sit at the edges of their types or need escaping. For example, the seven-byte text
	// made of NUL, it's, NUL, NUL is written as (chr(0) || 'it''s' || chr(0) || chr(0)): the empty
	// pieces before, between and after the NULs add nothing.
	vector<Value> cases = {
	    Value::DOUBLE(0.9529413657043353),
	    Value::FLOAT(3.4567e-05f),
	    Value::DOUBLE(std::numeric_limits<double>::quiet_NaN()),
	    Value::DOUBLE(std::numeric_limits<double>::infinity()),
	    Value::DOUBLE(-std::numeric_limits<double>::infinity()),
	    Value::FLOAT(-std::numeric_limits<float>::infinity()),
	    Value::DOUBLE(-0.0),
	    Value::DOUBLE(5e-324),
	    Value::BIGINT(-5),
	    Value::INTEGER(-5),
	    Value::INTEGER(NumericLimits<int32_t>::Minimum()),
	    Value::TINYINT(-128),
	    Value::USMALLINT(65535),
	    Value::BIGINT(NumericLimits<int64_t>::Minimum()),
	    Value::UBIGINT(NumericLimits<uint64_t>::Maximum()),
	    Value::HUGEINT(NumericLimits<hugeint_t>::Minimum()),
	    Value::UHUGEINT(NumericLimits<uhugeint_t>::Maximum()),
	    Value::DECIMAL(int64_t(-12345), 10, 4),
	    Value("it's a 'quoted' text"),
	    Value(""),
	    Value::BLOB(const_data_ptr_cast("\x00'\\\xff\"x"), 6),
	    Value::BOOLEAN(true),
	    Value::DATE(date_t(-1)),
	    Value::TIME(dtime_t(Interval::MICROS_PER_HOUR + 7)),
	    Value::TIME_NS(dtime_ns_t(Interval::NANOS_PER_MICRO * Interval::MICROS_PER_SEC + 123)),
	    Value::TIMESTAMP(timestamp_t(1700000000123456)),
	    Value::TIMESTAMPNS(timestamp_ns_t(1700000000123456789)),
	    Value::TIMESTAMPSEC(timestamp_sec_t(1700000000)),
	    Value::TIMESTAMPMS(timestamp_ms_t(1700000000123)),
	    Value::INTERVAL(interval_t {14, -3, 42}),
	    Value::UUID("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"),
	    Value::LIST(LogicalType::DOUBLE, {Value::DOUBLE(0.1), Value(LogicalType::DOUBLE), Value::DOUBLE(1e300)}),
	    Value::LIST(LogicalType::BIGINT, {}),
	    Value::STRUCT(point),
	    Value::STRUCT({{"only", Value::LIST(LogicalType::FLOAT, {Value::FLOAT(0.3f)})}}),
	    Value(LogicalType::INTEGER),
	    // A NUL in a text would end the statement wherever the text is read as a C string.
	    Value(string("a\0b", 3)),
	    Value(string("\0", 1)),
	    Value(string("\0it's\0\0", 7)),
	    Value::LIST(LogicalType::VARCHAR, {Value(string("x\0", 2)), Value("y")}),
	    Value::STRUCT({{"t", Value(string("\0z", 2))}}),
	};
	for (auto &value : cases) {
		auto literal = BrevoraSqlLiteral(value);
		EXPECT_EQ(literal.find('\0'), string::npos) << literal;
		auto back = ReadBack(literal);
		// A bare NULL carries no type in its text, so only non-NULL values can be held to the type
		// they had.
		if (!value.IsNull()) {
			EXPECT_EQ(back.type(), value.type()) << literal;
		}
		// NotDistinctFrom counts two NULLs as equal, and NaN as equal to NaN, where an ordinary
		// comparison with NULL would give no answer.
		EXPECT_TRUE(Value::NotDistinctFrom(back, value)) << literal << " read back as " << back.ToString();
		// Negative and positive zero compare as equal, so a lost minus sign on -0.0 shows only in
		// the sign bit.
		if (value.type().id() == LogicalTypeId::DOUBLE && !value.IsNull()) {
			EXPECT_EQ(std::signbit(back.GetValue<double>()), std::signbit(value.GetValue<double>())) << literal;
		}
	}
}

TEST_F(SqlLiteralTest, RandomDoublesAndFloatsFindThemselvesInAComparison) {
	// The fixed seed makes the sequence repeat from run to run, so a failing value can be found
	// again.
	std::mt19937_64 generator(20261217);
	std::uniform_real_distribution<double> unit(0.0, 1.0);
	std::uniform_int_distribution<int> exponent(-40, 40);
	string doubles, floats;
	vector<Value> double_values, float_values;
	for (int i = 0; i < 2000; i++) {
		double d = unit(generator) * std::pow(10.0, exponent(generator));
		double_values.push_back(Value::DOUBLE(d));
		// Scaling down keeps the large end within FLOAT: a draw just under 1e40 would overflow,
		// but becomes just under 1e30. The small end may underflow to zero.
		float_values.push_back(Value::FLOAT(static_cast<float>(d / 1e10)));
	}
	auto compare = [&](const vector<Value> &values) {
		auto list = Value::LIST(values[0].type(), values);
		// Two unnest calls in one SELECT advance together, so row i pairs the value parsed from
		// text with the same value bound directly. One inexact digit anywhere makes the count
		// nonzero.
		string sql = "SELECT count(*) FROM (SELECT unnest(" + BrevoraSqlLiteral(list) + ") AS v, unnest(?) AS w) " +
		             "WHERE v IS DISTINCT FROM w";
		auto prepared = con.Prepare(sql);
		// A failed ASSERT returns from the lambda only, so the other list is still compared.
		ASSERT_FALSE(prepared->HasError()) << prepared->GetError();
		vector<Value> parameters {list};
		// Passing false forbids a streaming result, which the cast to MaterializedQueryResult
		// below relies on.
		auto result = prepared->Execute(parameters, false);
		ASSERT_FALSE(result->HasError()) << result->GetError();
		auto &materialized = result->Cast<MaterializedQueryResult>();
		EXPECT_EQ(materialized.GetValue(0, 0).GetValue<int64_t>(), 0) << values[0].type().ToString();
	};
	compare(double_values);
	compare(float_values);
}

TEST_F(SqlLiteralTest, RefusesValuesWithoutAnExactLiteral) {
	vector<Value> refused = {
	    Value::MAP(LogicalType::VARCHAR, LogicalType::INTEGER, {Value("k")}, {Value::INTEGER(1)}),
	    Value::STRUCT({{"it's", Value::INTEGER(1)}}),
	    Value::STRUCT({{string("a\0b", 3), Value::INTEGER(1)}}),
	    Value::LIST(LogicalType::MAP(LogicalType::VARCHAR, LogicalType::INTEGER),
	                {Value::MAP(LogicalType::VARCHAR, LogicalType::INTEGER, {Value("k")}, {Value::INTEGER(1)})}),
	};
	for (auto &value : refused) {
		EXPECT_FALSE(IsInlinableParameter(value)) << value.ToString();
		EXPECT_THROW(BrevoraSqlLiteral(value), InvalidInputException);
	}
	// The NULL check comes before the switch on type, so even a type whose values are refused
	// passes when the value is NULL.
	EXPECT_TRUE(IsInlinableParameter(Value(LogicalType::MAP(LogicalType::VARCHAR, LogicalType::INTEGER))))
	    << "a NULL of any type is written as NULL";
}

TEST_F(SqlLiteralTest, InlinedStatementsComputeWithTheirValues) {
	// The expected text is checked as well as the result. In the first case the space in "1- -5"
	// matters: "1--5" would open a comment and the statement would return 1 instead of 6.
	struct Case {
		const char *text;
		vector<Value> values;
		const char *expected_text;
		const char *expected_result;
	} cases[] = {
	    {"SELECT 1-?", {Value::INTEGER(-5)}, "SELECT 1- -5", "6"},
	    {"SELECT 1 - ?", {Value::INTEGER(-5)}, "SELECT 1 - -5", "6"},
	    {"SELECT '?' || ?", {Value("x")}, "SELECT '?' || 'x'", "?x"},
	    {"SELECT /* ? */ \"?\" FROM (SELECT ? AS \"?\") -- ?\n", {Value::INTEGER(3)},
	     "SELECT /* ? */ \"?\" FROM (SELECT 3 AS \"?\") -- ?\n", "3"},
	    {"SELECT ? IS NULL", {Value(LogicalType::VARCHAR)}, "SELECT NULL IS NULL", "true"},
	};
	for (auto &c : cases) {
		auto text = InlineQueryParameters(c.text, c.values);
		EXPECT_EQ(text, c.expected_text);
		auto result = con.Query(text);
		ASSERT_FALSE(result->HasError()) << text << ": " << result->GetError();
		EXPECT_EQ(result->GetValue(0, 0).ToString(), c.expected_result) << text;
	}
}

} // namespace
} // namespace duckdb
