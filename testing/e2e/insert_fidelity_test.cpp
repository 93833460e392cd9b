// Values written to the server arrive unchanged: rows a Parquet file would change travel as an
// INSERT statement instead, with server parameters or literals, by INSERT and by CREATE TABLE
// AS; each is read back through the server and compared with the same rows held locally.
#include "insert_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace brevora_scan_test;
using namespace brevora_insert_test;

namespace {

const char *const FIXTURE = R"json({"catalogs":[{"name":"lake","storage":{"kind":"s3","presigning":true},
  "schemas":[{"name":"main","tables":[
    {"name":"w","columns":[{"name":"id","type":"INTEGER"},{"name":"i","type":"INTERVAL"},{"name":"tz","type":"TIMETZ"}],
     "rows":[]},
    {"name":"h","columns":[{"name":"id","type":"INTEGER"},{"name":"h","type":"HUGEINT"},{"name":"u","type":"UHUGEINT"}],
     "rows":[]}]}]}]})json";

//! Interval and time-zone rows the file keeps, and rows it would change; 128-bit integers, which
//! a file always changes.
const char *const KEPT_ROWS = "(1, INTERVAL '1 day 00:00:00.001', '12:00:00+00'::TIMETZ)";
// (The fake server's own snapshot files cannot hold a negative interval; the unit test covers those.)
const char *const CHANGED_ROWS = "(2, INTERVAL '2 days 00:00:00.000007', '12:00:00+05:30'::TIMETZ), "
                                 "(3, INTERVAL '1 month 1 microsecond', '23:59:59.999999-15:59'::TIMETZ)";
const char *const WIDE_ROWS = "(2, 9007199254740993::HUGEINT, 340282366920938463463374607431768211455::UHUGEINT), "
                              "(3, '-170141183460469231731687303715884105728'::HUGEINT, 0::UHUGEINT)";

TEST(InsertFidelity, EachTypeOnEachRoadReadsBackAsTheLocalReference) {
	struct Case {
		const char *name;
		const char *table;
		const char *rows;
		bool query_parameters;
		bool create_table_as;
		size_t commits, statements;
	} cases[] = {
	    {"insert, file road", "w", KEPT_ROWS, false, false, 1, 0},
	    {"insert, statement road with literals", "w", CHANGED_ROWS, false, false, 0, 1},
	    {"insert, statement road with parameters", "w", CHANGED_ROWS, true, false, 0, 1},
	    {"insert of 128-bit integers with literals", "h", WIDE_ROWS, false, false, 0, 1},
	    {"insert of 128-bit integers with parameters", "h", WIDE_ROWS, true, false, 0, 1},
	    {"create table as, file road", "w", KEPT_ROWS, false, true, 1, 0},
	    {"create table as, statement road", "w", CHANGED_ROWS, false, true, 0, 1},
	    {"create table as of 128-bit integers", "h", WIDE_ROWS, true, true, 0, 1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		brevora_fake::ServerOptions options;
		options.fixture_json = FIXTURE;
		brevora_fake::FakeServer server(options);
		UsePolicy(server, c.query_parameters);
		bool wide = std::string(c.table) == "h";
		std::string columns = wide ? "v(id, h, u)" : "v(id, i, tz)";
		// Read as text, the server's own rendering: no wire encoding stands between the values.
		std::string as_text = wide ? "id, h::VARCHAR, u::VARCHAR" : "id, i::VARCHAR, tz::VARCHAR";
		std::string source = std::string("SELECT * FROM (VALUES ") + c.rows + ") " + columns;
		std::string target = c.create_table_as ? "b.main.c" : std::string("b.main.") + c.table;
		std::string write = c.create_table_as ? "CREATE TABLE b.main.c AS " + source + ";\n"
		                                      : "INSERT INTO " + target + " " + source + ";\n";
		// The file road's own file is read locally too, where a column typed otherwise would warn.
		std::string read = "SELECT " + as_text + " FROM " + target + " ORDER BY id;\nSELECT '--';\n";
		auto result = RunSql(ScanPrelude(server, "b", "lake") + write + "CREATE TABLE ref AS " + source + ";\n" +
		                     (c.commits ? read : "") + "SET brevora_disable_local_execution = true;\n" + read +
		                     "SELECT " + as_text + " FROM ref ORDER BY id;\n");
		ASSERT_EQ(result.exit_code, 0) << result.err;
		auto parts = Lines(Rows(result.out));
		std::vector<std::string> reads(1);
		for (auto &line : parts) {
			if (line == "--") {
				reads.emplace_back();
			} else {
				reads.back() += line + "\n";
			}
		}
		ASSERT_EQ(reads.size(), c.commits ? 3u : 2u) << result.out;
		for (size_t i = 0; i + 1 < reads.size(); i++) {
			EXPECT_EQ(reads[i], reads.back()) << "read " << i << " against the local reference";
		}
		EXPECT_FALSE(Contains(result.err, "drift")) << result.err;
		size_t commit_count = 0, statement_count = 0;
		for (auto &entry : server.JournalWithoutHistory()) {
			commit_count += entry.method == "POST" && Contains(entry.path, "/commit");
			statement_count += entry.method == "POST" && entry.path == "/queries/run";
		}
		EXPECT_EQ(commit_count, c.commits);
		// The server-mode reads are sent to /queries/run too, one per table read.
		EXPECT_EQ(statement_count, c.statements + 1);
	}
}

TEST(InsertFidelity, CreateTableAsRefusesATypeTheServerCannotHoldBeforeSendingAnything) {
	brevora_fake::ServerOptions options;
	options.fixture_json = FIXTURE;
	brevora_fake::FakeServer server(options);
	auto result = RunSql(ScanPrelude(server, "b", "lake") + "CREATE TABLE b.main.a AS SELECT [1, 2, 3]::INTEGER[3] AS v;\n");
	EXPECT_EQ(result.exit_code, 1);
	EXPECT_TRUE(Contains(result.err, "column \"v\" has the type INTEGER[3], which a brevora table cannot hold"))
	    << result.err;
	EXPECT_TRUE(Contains(result.err, "CAST(v AS INTEGER[])")) << result.err;
	for (auto &entry : server.JournalWithoutHistory()) {
		EXPECT_NE(entry.method, "POST") << entry.path;
	}
}

} // namespace
