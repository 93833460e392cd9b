/*
 * Checks the choice between sending rows as a Parquet file and sending them as an INSERT
 * statement, with the engine itself as the judge. The first test writes single values to real
 * files and compares what comes back with what ParquetCarriesValue predicts. The second feeds
 * query results to ChooseRowsRoad, and the third gives column types to CheckServerCanHoldColumns.
 * The tests walk tables of cases, and those that run queries use an in-memory database of their
 * own.
 */
#include "insert/brevora_write_road.hpp"

#include "duckdb/common/types/column/column_data_collection.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace duckdb {
namespace {

//! The engine's own verdict: the value written to a Parquet file reads back as the same type and
//! value (a write the engine refuses carries nothing).
bool FileKeepsValue(Connection &connection, const Value &value, const string &path) {
	// ToSQLString quotes and escapes the text, and the cast restores the type, so the COPY starts
	// from the same typed value as the caller's.
	auto literal = "CAST(" + Value(value.ToString()).ToSQLString() + " AS " + value.type().ToString() + ")";
	auto written = connection.Query("COPY (SELECT " + literal + " AS v) TO '" + path + "' (FORMAT parquet)");
	if (written->HasError()) {
		return false;
	}
	auto back = connection.Query("SELECT v FROM read_parquet('" + path + "')");
	// Query has already materialized the rows, so the file can go before they are examined.
	std::remove(path.c_str());
	// The error test comes first because a failed result has no value to fetch. The type counts as
	// much as the text: a HUGEINT is written as a DOUBLE, so it comes back as another type.
	return !back->HasError() && back->types[0] == value.type() && back->GetValue(0, 0).ToString() == value.ToString();
}

TEST(WriteRoad, TheFileRoadIsTakenExactlyWhenTheFileKeepsTheValue) {
	// The rows sit on the edges of the format. A Parquet interval holds unsigned months, days and
	// milliseconds, so 04:05:06.007 fits, while one microsecond or a negative day does not. The
	// nested rows show that one unfit member, such as the HUGEINT in a STRUCT, decides for the
	// whole value.
	struct Case {
		const char *type;
		const char *text;
		bool by_file;
	} cases[] = {
	    {"BIGINT", "-9223372036854775808", true},
	    {"UBIGINT", "18446744073709551615", true},
	    {"HUGEINT", "9007199254740993", false},
	    {"UHUGEINT", "340282366920938463463374607431768211455", false},
	    {"DECIMAL(38,10)", "1234567890123456789012345678.0123456789", true},
	    {"DOUBLE", "0.1", true},
	    {"INTERVAL", "1 year 2 months 3 days 04:05:06.007", true},
	    {"INTERVAL", "00:00:00.000001", false},
	    {"INTERVAL", "-1 day", false},
	    {"TIMETZ", "12:00:00+00", true},
	    {"TIMETZ", "12:00:00+05:30", false},
	    {"TIME", "23:59:59.999999", true},
	    {"TIMESTAMP", "2024-01-02 03:04:05.123456", true},
	    {"TIMESTAMP_S", "2024-01-02 03:04:05", false},
	    {"TIMESTAMP_MS", "2024-01-02 03:04:05.123", false},
	    {"TIMESTAMP_NS", "2024-01-02 03:04:05.123456789", true},
	    {"TIMESTAMPTZ", "2024-01-02 03:04:05.123456+00", true},
	    {"UUID", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", true},
	    {"BLOB", "\\x00\\xFF", true},
	    {"INTEGER[]", "[1, NULL, 3]", true},
	    {"MAP(VARCHAR, INTEGER)", "{k=1}", true},
	    {"STRUCT(a HUGEINT)", "{'a': 1}", false},
	    {"INTERVAL[]", "[00:00:00.000001]", false},
	};
	DuckDB db(nullptr);
	Connection connection(db);
	// The process id keeps test runs that share /tmp from overwriting each other's files.
	auto path = "/tmp/brevora_write_road_" + std::to_string(getpid()) + "_";
	// Iterating by reference matters: the file number below is the distance of c from the start of
	// the array.
	for (auto &c : cases) {
		SCOPED_TRACE(string(c.type) + " " + c.text);
		auto value = connection.Query(string("SELECT CAST(") + Value(c.text).ToSQLString() + " AS " + c.type + ")");
		ASSERT_FALSE(value->HasError()) << value->GetError();
		auto original = value->GetValue(0, 0);
		// Prediction and real round trip are held to the same expected flag, so a failure shows
		// which of the two moved.
		EXPECT_EQ(ParquetCarriesValue(original), c.by_file);
		// A file of its own per case: the engine caches what it read of a path.
		auto file = path + std::to_string(&c - cases) + ".parquet";
		EXPECT_EQ(FileKeepsValue(connection, original, file), c.by_file) << "the engine disagrees";
	}
}

TEST(WriteRoad, RowsTheFileWouldChangeGoAsAStatementOrAreRefusedWithACast) {
	DuckDB db(nullptr);
	Connection connection(db);
	struct Case {
		const char *select;
		// The two rows with a HUGEINT and a MAP differ only in this flag: with it the rows go as a
		// statement, without it they are refused.
		bool server_parameters;
		const char *outcome; // "file", the road's reason, or the refusal's cast
	} cases[] = {
	    {"SELECT 1::INTEGER AS a, INTERVAL 1 DAY AS b", false, "file"},
	    {"SELECT 1::INTEGER AS a, INTERVAL '1 microsecond' AS b", false,
	     "a Parquet file would change values of column \"b\" (INTERVAL)"},
	    {"SELECT 2::HUGEINT AS a, MAP {'k': 1} AS b", true, "a Parquet file would change values of column \"a\" (HUGEINT)"},
	    {"SELECT 2::HUGEINT AS a, MAP {'k': 1} AS b", false, "CAST(a AS VARCHAR)"},
	    {"SELECT MAP {'k': INTERVAL '-1 day'} AS b", false, "CAST(b AS MAP(VARCHAR, VARCHAR))"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.select);
		auto result = connection.Query(c.select);
		ASSERT_FALSE(result->HasError()) << result->GetError();
		// This is a reference into the result, which must outlive the call that reads the rows.
		auto &rows = result->Collection();
		try {
			auto road = ChooseRowsRoad("t", result->names, rows, c.server_parameters);
			// An expected refusal that does not happen fails here, since neither "file" nor a
			// reason equals the cast text.
			EXPECT_EQ(road.by_statement ? road.why : string("file"), c.outcome);
		} catch (InvalidInputException &error) {
			// RawMessage leaves out the exception type that the full text would carry in front.
			auto message = ErrorData(error).RawMessage();
			EXPECT_NE(message.find(c.outcome), string::npos) << message;
			EXPECT_NE(message.find("neither a Parquet file nor an INSERT statement"), string::npos);
		}
	}
}

TEST(WriteRoad, TypesTheServerCannotHoldAreRefusedWithACastToOneItCan) {
	// The suggested cast changes only what has to change: a fixed-size array becomes a list, and a
	// STRUCT keeps its shape while its BIT[2] member turns into VARCHAR[].
	struct Case {
		LogicalType type;
		const char *cast;
	} cases[] = {
	    {LogicalType::ARRAY(LogicalType::INTEGER, 3), "CAST(c AS INTEGER[])"},
	    {LogicalType::BIT, "CAST(c AS VARCHAR)"},
	    {LogicalType::BIGNUM, "CAST(c AS VARCHAR)"},
	    {LogicalType::UNION({{"n", LogicalType::INTEGER}}), "CAST(c AS VARCHAR)"},
	    {LogicalType::STRUCT({{"e", LogicalType::ARRAY(LogicalType::BIT, 2)}}), "CAST(c AS STRUCT(e VARCHAR[]))"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.type.ToString());
		try {
			CheckServerCanHoldColumns("t", {"c"}, {c.type});
			// Reached only when the call returned without raising.
			ADD_FAILURE() << "not refused";
		} catch (InvalidInputException &error) {
			auto message = ErrorData(error).RawMessage();
			EXPECT_NE(message.find("column \"c\" has the type " + c.type.ToString()), string::npos) << message;
			EXPECT_NE(message.find(c.cast), string::npos) << message;
		}
	}
	// Accepted types return quietly; an exception here would fail the test. HUGEINT passes
	// although a file would change it, because this check asks what a server column can hold and
	// not what a file can carry.
	CheckServerCanHoldColumns("t", {"a", "b"}, {LogicalType::HUGEINT, LogicalType::LIST(LogicalType::TIME_TZ)});
}

} // namespace
} // namespace duckdb
