// brevora_cached against the fake server: repeated statements answered from the local cache
// with no data read, invalidation by new snapshots and changed views, entries dropped for
// tables that are gone or protected, settings in the key, statements that are never stored,
// writes that run at every call, eviction that never takes the entry a call is about to read,
// the account's identity requests and the one-time warning.
#include "result_cache_support.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace brevora_scan_test;
using namespace brevora_cache_test;

namespace {

// Answers in one line, "100|3535.00", so an added row or a changed amount shows up in a plain
// string comparison.
const std::string ORDERS_QUERY = "SELECT count(*), sum(amount) FROM b.main.orders";

// Works in three stages on one folder: a process that stores, a process that must hit, and a
// process that must miss because the table changed. Hits are told from misses by the GET counts of
// the table's data files, since the rows printed would be the same either way.
TEST(ResultCache, RepeatedStatementIsServedWithoutReadingDataAndANewSnapshotRestores) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qc-repeat");
	auto path = TablePath(server, "sample", "main", "orders");
	// Names the data files as they are before the INSERT below. After that change the list has to
	// be asked for again, or GETs of newly written files would go uncounted.
	auto files = DataFiles(server, "sample", "main", "orders");

	auto first = RunSql(CachePrelude(server, dir) + Cached(ORDERS_QUERY) + Cached(ORDERS_QUERY));
	ASSERT_EQ(first.exit_code, 0) << first.err;
	EXPECT_EQ(Rows(first.out), "100|3535.00\n100|3535.00\n");
	// Baseline for the hit below. It must be above zero, because otherwise the later equality
	// would hold even if nothing had ever been read or counted.
	auto gets_of_store = TotalGets(server, files);
	ASSERT_GT(gets_of_store, 0);

	// A new process finds the stored result: identity and one snapshot request, no data.
	server.ClearJournal();
	auto hit = RunSql(CachePrelude(server, dir) + Cached(ORDERS_QUERY));
	ASSERT_EQ(hit.exit_code, 0) << hit.err;
	EXPECT_EQ(Rows(hit.out), "100|3535.00\n");
	// Compared with the count taken before ClearJournal, so this relies on the GET totals
	// outliving the journal. The journal was cleared only so that the request counts below belong
	// to this one process.
	EXPECT_EQ(TotalGets(server, files), gets_of_store);
	EXPECT_TRUE(server.JournalFor("POST", path + "/sign-files").empty());
	// One when the statement is bound (its names must still bind to the stored tables), one to
	// check the stored snapshot.
	EXPECT_EQ(server.JournalFor("GET", path + "/snapshot").size(), 2u);
	EXPECT_EQ(server.JournalFor("GET", "/auth/me/identity").size(), 2u) << "one at ATTACH, one for the account";
	// The bearer token must not leak into rows or messages; both streams are searched together.
	EXPECT_FALSE(Contains(hit.out + hit.err, server.Token()));

	// Another client changes the table: the next run reads the new rows and stores them again,
	// and the run after that is a hit once more.
	server.RunSql("sample", "INSERT INTO orders SELECT * FROM orders WHERE id <= 2");
	// The INSERT copied the rows with id 1 and 2, so the count goes from 100 to 100 + 2 = 102.
	// Only the "102|" prefix is checked, because the new sum depends on the amounts of those two
	// rows.
	auto changed = RunSql(CachePrelude(server, dir) + Cached(ORDERS_QUERY));
	ASSERT_EQ(changed.exit_code, 0) << changed.err;
	EXPECT_NE(Rows(changed.out), "100|3535.00\n");
	EXPECT_TRUE(Contains(Rows(changed.out), "102|"));
	// Taken after the miss and over the fresh file list, so the next run can be compared with it:
	// an equal total means that run read no data file.
	auto gets_after_change = TotalGets(server, DataFiles(server, "sample", "main", "orders"));
	auto again = RunSql(CachePrelude(server, dir) + Cached(ORDERS_QUERY));
	ASSERT_EQ(again.exit_code, 0) << again.err;
	EXPECT_EQ(Rows(again.out), Rows(changed.out));
	EXPECT_EQ(TotalGets(server, DataFiles(server, "sample", "main", "orders")), gets_after_change);
}

// Only the view's text changes here; the orders table under it gets no new snapshot. A cache that
// checked table snapshots alone would go on answering with the old count.
TEST(ResultCache, ChangedViewTextInvalidates) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qc-view");
	const std::string query = "SELECT count(*) FROM b.main.big_orders";
	auto first = RunSql(CachePrelude(server, dir) + Cached(query) + Cached(query));
	// Two calls in one process, so the entry is stored and used under the first view text before
	// the view is replaced.
	ASSERT_EQ(first.exit_code, 0) << first.err;
	auto stored = Rows(first.out);
	server.SetView({{"catalog", "sample"}, {"view", "big_orders"},
	                {"sql", "SELECT id, customer_id, amount FROM orders WHERE amount >= 0"}});
	auto after = RunSql(CachePrelude(server, dir) + Cached(query));
	ASSERT_EQ(after.exit_code, 0) << after.err;
	// The new filter, amount >= 0, lets all 100 orders through.
	EXPECT_EQ(Rows(after.out), "100\n");
	// Guards the check above: the first call's line, cut at its newline, must differ from "100\n".
	// If the old view also counted 100 rows, a stale entry would pass for a fresh answer.
	EXPECT_NE(stored.substr(0, stored.find('\n') + 1), "100\n");
}

// An entry must not outlive the right or the ability to read its table. Each round stores one
// entry, makes the table protected or gone, calls again and looks inside the cache file.
TEST(ResultCache, GoneOrProtectedTableDropsTheEntry) {
	brevora_fake::FakeServer server;
	auto path = TablePath(server, "sample", "main", "customers");
	const std::string query = "SELECT count(*) FROM b.main.customers";
	for (auto protect : {false, true}) {
		auto dir = MakeTestDir(protect ? "qc-protected" : "qc-gone");
		ASSERT_EQ(RunSql(CachePrelude(server, dir) + Cached(query)).exit_code, 0);
		// Confirms there is an entry to drop, so that the zero below cannot come from a store that
		// never happened.
		ASSERT_EQ(CacheEntryCount(dir), "1");
		if (protect) {
			server.SetTable({{"catalog", "sample"}, {"table", "customers"}, {"protected", true}});
		} else {
			// The count of 1000 is far more than one run needs, so a repeated snapshot request
			// still meets the 404 instead of finding the table back.
			server.AddFault({.method = "GET", .path = path + "/snapshot", .status = 404,
			                 .body = R"({"code":"TABLE_NOT_FOUND","message":"gone"})", .count = 1000});
		}
		// The call may fail, since its table cannot be read as before, so the host is told to keep
		// going and the exit code is not checked. What counts is the state of the cache file
		// afterwards.
		auto result = RunSql(CachePrelude(server, dir) + Cached(query), {"-keep-going"});
		EXPECT_EQ(CacheEntryCount(dir), "0") << (protect ? "protected" : "gone") << "\n" << result.err;
		EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
		// The server is shared by both rounds. The fault and the protection are both undone, or
		// the next round's first store would fail.
		server.ClearFaults();
		server.SetTable({{"catalog", "sample"}, {"table", "customers"}, {"protected", false}});
	}
}

TEST(ResultCache, ResultChangingSettingsAreInTheKey) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qc-settings");
	// ORDER BY names no direction, so default_order decides which two ids LIMIT keeps: 1 and 2
	// when ascending, 5 and 4 when descending.
	const std::string query = "SELECT id FROM b.main.customers ORDER BY id LIMIT 2";
	ASSERT_EQ(RunSql(CachePrelude(server, dir) + Cached(query)).exit_code, 0);
	auto result = RunSql(CachePrelude(server, dir) + "SET default_order = 'DESC';\n" + Cached(query) +
	                     "RESET default_order;\nSET threads = 3;\n" + Cached(query));
	ASSERT_EQ(result.exit_code, 0) << result.err;
	// A key without default_order would answer the DESC call with the stored 1 and 2.
	EXPECT_EQ(Rows(result.out), "5\n4\n1\n2\n");
	// The ascending entry comes from the first process and the DESC one from the second. The last
	// call, with threads = 3, finds the ascending entry again, so the total stays at 2 and not 3.
	EXPECT_EQ(CacheEntryCount(dir), "2") << "DESC is another entry; a thread count is not";
}

// Some cases are refused though their answer would be stable: "version" is only a column alias,
// and the temporary table t is never read, as t in that statement is an alias of orders. Others
// hide the reason from the statement's text, as the macro does with random(). Each case reads
// orders, so its data GETs can show whether it was cached.
TEST(ResultCache, StatementsThatAreNeverStored) {
	brevora_fake::FakeServer server;
	struct Case {
		std::string name;
		// Run again in the second process too, because settings, macros and local tables belong to
		// one session.
		std::string setup;
		std::string statement;
	} cases[] = {
	    {"volatile word", "", "SELECT sum(amount), max(now()) IS NOT NULL FROM b.main.orders"},
	    {"upper-case volatile word", "", "SELECT sum(amount) FROM b.main.orders WHERE NOW() IS NOT NULL"},
	    {"word version as a column", "", "SELECT sum(amount) AS version FROM b.main.orders"},
	    {"temporary table", "CREATE TEMP TABLE t AS SELECT 1 AS x;\n", "SELECT sum(amount) FROM b.main.orders t"},
	    {"search path outside brevora", "SET search_path = 'memory.main';\n", "SELECT sum(amount) FROM b.main.orders"},
	    {"setting off", "SET brevora_enable_query_cache = false;\n", "SELECT sum(amount) FROM b.main.orders"},
	    {"local table", "CREATE TABLE lt AS SELECT 1 AS x;\n", "SELECT sum(amount) FROM b.main.orders, lt"},
	    {"macro calling random", "CREATE MACRO jitter() AS random();\n",
	     "SELECT sum(amount), min(jitter()) >= 0 FROM b.main.orders"},
	    {"sample", "", "SELECT sum(amount) FROM (SELECT * FROM b.main.orders USING SAMPLE 10 ROWS)"},
	    {"table sample", "", "SELECT sum(amount) FROM b.main.orders TABLESAMPLE 50%"},
	};
	for (auto &c : cases) {
		auto dir = MakeTestDir("qc-never");
		auto result = RunSql(CachePrelude(server, dir) + c.setup + Cached(c.statement));
		ASSERT_EQ(result.exit_code, 0) << c.name << "\n" << result.err;
		EXPECT_FALSE(Rows(result.out).empty()) << c.name;
		// Without a stored entry a second process reads the data again.
		auto files = DataFiles(server, "sample", "main", "orders");
		// Taken between the two processes: whatever the first one read is in the baseline, and
		// only the second one's reads can raise the total.
		auto before = TotalGets(server, files);
		auto again = RunSql(CachePrelude(server, dir) + c.setup + Cached(c.statement));
		ASSERT_EQ(again.exit_code, 0) << c.name << "\n" << again.err;
		// Asks for any increase, not an exact number, since how many GETs one scan takes is not
		// the point.
		EXPECT_GT(TotalGets(server, files), before) << c.name << " was served from the cache";
	}
}

// Each write is called twice, with a step between that the second call's write must act on
// (or undo what the first did): the check shows both calls wrote, and the cache holds only the
// entry of the query run before them.
TEST(ResultCache, WritesRunAtEveryCallAndAreNeverStored) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qc-writes");
	auto file = dir + "/out.csv";
	ASSERT_EQ(RunSql(CachePrelude(server, dir) + Cached(NAMES_QUERY)).exit_code, 0);
	ASSERT_EQ(CacheEntryCount(dir), "1");
	struct Case {
		std::string name;
		std::string setup;
		std::string statement;
		// SQL run between the two calls. It removes or changes what the first call left: a DELETE
		// gets a new row to delete, a CREATE TABLE has its table dropped, and the COPY target is
		// overwritten with a single row.
		std::string between;
		std::string check;
		// The last line the check prints if both calls wrote. For INSERT that is 2, where one
		// write would leave 1. For DELETE it is 0: the first call empties the table, the step
		// between adds a row, and a skipped second call would leave 1. For COPY it is 5, where a
		// skipped second call would leave the one row holding 42.
		std::string expected;
	} cases[] = {
	    {"server INSERT", "CREATE TABLE b.main.w1 AS SELECT id FROM b.main.customers WHERE false;",
	     "INSERT INTO b.main.w1 SELECT id FROM b.main.customers WHERE id = 1", "", "SELECT count(*) FROM b.main.w1",
	     "2"},
	    {"server UPDATE", "CREATE TABLE b.main.w2 AS SELECT id, 0 AS n FROM b.main.customers WHERE id = 1;",
	     "UPDATE b.main.w2 SET n = n + 1", "", "SELECT n FROM b.main.w2", "2"},
	    {"server DELETE", "CREATE TABLE b.main.w3 AS SELECT id FROM b.main.customers WHERE id = 1;",
	     "DELETE FROM b.main.w3", "INSERT INTO b.main.w3 VALUES (2);", "SELECT count(*) FROM b.main.w3", "0"},
	    {"server MERGE", "CREATE TABLE b.main.w4 AS SELECT id, 0 AS n FROM b.main.customers WHERE id = 1;",
	     "MERGE INTO b.main.w4 USING (SELECT id FROM b.main.w4) s ON w4.id = s.id WHEN MATCHED THEN UPDATE SET n = "
	     "n + 1",
	     "", "SELECT n FROM b.main.w4", "2"},
	    {"server CREATE TABLE AS", "", "CREATE TABLE b.main.w5 AS SELECT id FROM b.main.customers",
	     "DROP TABLE b.main.w5;", "SELECT count(*) FROM b.main.w5", "5"},
	    {"server DDL", "", "CREATE TABLE b.main.w6 (x INTEGER)", "DROP TABLE b.main.w6;",
	     "SELECT count(*) FROM b.main.w6", "0"},
	    {"local INSERT", "CREATE TABLE l1 (id INTEGER);", "INSERT INTO l1 SELECT id FROM b.main.customers WHERE id = 1",
	     "", "SELECT count(*) FROM l1", "2"},
	    {"local UPDATE", "CREATE TABLE l2 AS SELECT 1 AS id, 0 AS n;",
	     "UPDATE l2 SET n = n + 1 WHERE id IN (SELECT id FROM b.main.customers)", "", "SELECT n FROM l2", "2"},
	    {"local DELETE", "CREATE TABLE l3 AS SELECT 1 AS id;",
	     "DELETE FROM l3 WHERE id IN (SELECT id FROM b.main.customers)", "INSERT INTO l3 VALUES (2);",
	     "SELECT count(*) FROM l3", "0"},
	    {"local MERGE", "CREATE TABLE l4 AS SELECT 1 AS id, 0 AS n;",
	     "MERGE INTO l4 USING (SELECT id FROM b.main.customers WHERE id = 1) s ON l4.id = s.id WHEN MATCHED THEN "
	     "UPDATE SET n = n + 1",
	     "", "SELECT n FROM l4", "2"},
	    {"local CREATE OR REPLACE TABLE AS", "", "CREATE OR REPLACE TABLE l5 AS SELECT id FROM b.main.customers",
	     "INSERT INTO l5 VALUES (9);", "SELECT count(*) FROM l5", "5"},
	    {"local DDL", "", "CREATE TABLE l6 (x INTEGER)", "DROP TABLE l6;", "SELECT count(*) FROM l6", "0"},
	    {"COPY TO a file", "", "COPY (SELECT id FROM b.main.customers) TO '" + file + "'",
	     "COPY (SELECT 42 AS id) TO '" + file + "';", "SELECT count(*) FROM read_csv('" + file + "')", "5"},
	    {"local INSERT after a WITH, with a typed end", "CREATE TABLE l7 (id INTEGER);",
	     "WITH s AS (SELECT id FROM b.main.customers WHERE id = 1) insert into l7 SELECT id FROM s; -- done", "",
	     "SELECT count(*) FROM l7", "2"},
	};
	for (auto &c : cases) {
		// Read afresh for each case, so a write that was wrongly stored is blamed on its own case
		// and not on those after it.
		auto entries = CacheEntryCount(dir);
		// Both calls and the check share one process, because the local tables exist only in that
		// session. The check text carries no semicolon of its own, so one is added.
		auto result = RunSql(CachePrelude(server, dir) + c.setup + "\n" + Cached(c.statement) + c.between + "\n" +
		                     Cached(c.statement) + c.check + ";\n");
		EXPECT_EQ(result.exit_code, 0) << c.name << "\n" << result.err;
		// The calls may print rows of their own, so only the last line is taken as the check's
		// answer.
		auto rows = Lines(Rows(result.out));
		// Calling back() on an empty vector is undefined behaviour, so a case without rows is left
		// here. The failure of a case with a bad exit code is already recorded, and the remaining
		// cases still run.
		if (result.exit_code != 0 || rows.empty()) {
			continue;
		}
		EXPECT_EQ(rows.back(), c.expected) << c.name << ": the second call did not write";
		EXPECT_EQ(CacheEntryCount(dir), entries) << c.name << " was stored";
		EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
	}

	// A prepared call binds again at every execution, so each execution writes.
	auto prepared = RunSql(CachePrelude(server, dir) + "CREATE TABLE l8 (id INTEGER);\nPREPARE p AS " +
	                       Cached("INSERT INTO l8 SELECT id FROM b.main.customers WHERE id = 1") +
	                       "EXECUTE p;\nEXECUTE p;\nSELECT count(*) FROM l8;\n");
	ASSERT_EQ(prepared.exit_code, 0) << prepared.err;
	// Two executions give two rows. A third row would mean that PREPARE wrote as well, a single
	// one that an execution was skipped.
	EXPECT_EQ(Lines(Rows(prepared.out)).back(), "2");
	// The absolute count closes the loop above, which compared each case only with the count just
	// before it.
	EXPECT_EQ(CacheEntryCount(dir), "1") << "only the query run first is stored";
}

// The statement itself has no volatile word in it; random() appears only in the view's definition
// on the server. The cache therefore has to look through the view to refuse the entry.
TEST(ResultCache, ServerViewCallingRandomIsNotStored) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qc-random-view");
	server.SetView({{"catalog", "sample"}, {"view", "big_orders"},
	                {"sql", "SELECT id, amount, random() AS r FROM orders"}});
	// random() returns values from 0 up to but not including 1, so the filter keeps all 100 rows
	// and the answer is stable although the statement must not be stored.
	const std::string query = "SELECT count(*) FROM b.main.big_orders WHERE r >= 0";
	auto result = RunSql(CachePrelude(server, dir) + Cached(query));
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "100\n");
	// A cacheable statement in the same folder shows that the cache does work there. The count of
	// 1 then means that this one was stored and the view's query was not.
	auto count = RunSql(CachePrelude(server, dir) + Cached("SELECT count(*) FROM b.main.customers"));
	ASSERT_EQ(count.exit_code, 0) << count.err;
	EXPECT_EQ(Rows(count.out), "5\n");
	EXPECT_EQ(CacheEntryCount(dir), "1") << "only the customers count is stored";
}

//! How often `statement` ran against the server: each run registers it in the query history.
size_t RunsOf(brevora_fake::FakeServer &server, const std::string &statement) {
	size_t runs = 0;
	for (auto &entry : server.History()) {
		// The comparison adds 1 or 0. The text has to match exactly, so the same query inside a
		// longer statement is not counted, and an entry lacking either field compares as an empty
		// string. The history is not reset between cases, which is why callers subtract an earlier
		// count.
		runs += entry.value("source", std::string()) == "client" && entry.value("text", std::string()) == statement;
	}
	return runs;
}

// Below the limit the older entry goes first; an entry above the limit by itself is read by
// its call and dropped afterwards. Either way each call runs its statement at most once.
TEST(ResultCache, EvictionNeverTakesTheEntryACallIsAboutToRead) {
	brevora_fake::FakeServer server;
	const std::string older = "SELECT count(*) FROM b.main.customers"; // one row: 128 bytes
	const std::string query = "SELECT id FROM b.main.customers ORDER BY id LIMIT 2"; // two rows: 256 bytes
	struct Case {
		std::string limit;
		size_t runs; // of `query`, by its two calls
		std::string entries_left;
	} cases[] = {
	    {"1", 2, "0"},   // each call runs it once, and nothing stays
	    {"255", 2, "0"}, // one byte short
	    {"256", 1, "1"}, // fits once the older entry is gone: the second call is a hit
	    {"384", 1, "2"}, // both fit
	};
	// At 255 the 256-byte result is too large by itself: each call runs the query, and neither
	// entry remains. At 256 it fits alone, but 128 + 256 = 384 does not, so the older entry goes
	// and one is left. At 384 both fit exactly, which shows that a total equal to the limit is
	// allowed.
	for (auto &c : cases) {
		auto dir = MakeTestDir("qc-evict-" + c.limit);
		// Stored by a process that sets no limit, so the older entry is in place when the small
		// limit first applies.
		ASSERT_EQ(RunSql(CachePrelude(server, dir) + Cached(older)).exit_code, 0);
		auto before = RunsOf(server, query);
		auto result =
		    RunSql(CachePrelude(server, dir) + "SET brevora_cache_max_bytes = " + c.limit + ";\n" + Cached(query) +
		           Cached(query));
		ASSERT_EQ(result.exit_code, 0) << c.limit << "\n" << result.err;
		// The rows are the same at each limit: eviction may cost another run but must not lose or
		// change an answer.
		EXPECT_EQ(Rows(result.out), "1\n2\n1\n2\n") << c.limit;
		EXPECT_EQ(RunsOf(server, query) - before, c.runs) << "limit " << c.limit;
		EXPECT_EQ(CacheEntryCount(dir), c.entries_left) << "limit " << c.limit;
	}
}

// Two calls of one statement, the second's store evicting the entry the first has bound: the
// first then runs its query again, and the answer is right at every limit, prepared or not.
TEST(ResultCache, TwoCallsOfOneStatementAnswerRightWhenOneEvictsTheOther) {
	brevora_fake::FakeServer server;
	// The tags make the two texts differ, so each query has its own entry and can be counted by
	// itself in the history.
	const std::string a = "SELECT 'A' AS tag, * FROM b.main.orders WHERE id <= 10";
	const std::string b = "SELECT 'B' AS tag, * FROM b.main.orders WHERE id <= 50";
	auto call = Cached(a);
	// Cached() ends its text with a semicolon and a newline. Dropping those two characters leaves
	// a bare SELECT that can stand inside the UNION ALL.
	auto statement = "SELECT count(*), sum(amount) FROM (" + call.substr(0, call.size() - 2) + " UNION ALL ";
	call = Cached(b);
	statement += call.substr(0, call.size() - 2) + ");\n";
	// The same union without the cache, run last in the same script, serves as the reference
	// answer. Its text differs from both cached queries, so RunsOf does not count it.
	const std::string uncached = "SELECT count(*), sum(amount) FROM (SELECT 'A' AS tag, * FROM b.main.orders WHERE id "
	                             "<= 10 UNION ALL SELECT 'B' AS tag, * FROM b.main.orders WHERE id <= 50);\n";
	struct Case {
		std::string limit;
		bool prepare;
		// An upper bound, not an exact count. At 100000 both results fit and one run each must do;
		// at the small limits an evicted entry may be computed again, and a prepared statement is
		// allowed one run more.
		size_t most_runs; // of each query
	} cases[] = {{"7000", false, 2}, {"7000", true, 3}, {"1", false, 2}, {"100000", false, 1},
	             {"100000", true, 1}};
	for (auto &c : cases) {
		auto dir = MakeTestDir("qc-two-calls");
		auto runs_a = RunsOf(server, a);
		auto runs_b = RunsOf(server, b);
		auto result = RunSql(CachePrelude(server, dir) + "SET brevora_cache_max_bytes = " + c.limit + ";\n" +
		                         statement + uncached,
		                     c.prepare ? std::vector<std::string> {"-prepare"} : std::vector<std::string> {});
		auto name = c.limit + (c.prepare ? " prepared" : "");
		ASSERT_EQ(result.exit_code, 0) << name << "\n" << result.err;
		auto rows = Lines(Rows(result.out));
		ASSERT_EQ(rows.size(), 2u) << name << "\n" << result.out;
		// The cached and uncached answers must agree in both count and sum, so a sum computed from
		// the wrong entry's rows fails here.
		EXPECT_EQ(rows[0], rows[1]) << name;
		// 10 rows tagged A and 50 tagged B make 60. This also rules out both lines being wrong in
		// the same way, for example by both being empty.
		EXPECT_EQ(rows[0].rfind("60|", 0), 0u) << name;
		EXPECT_GE(RunsOf(server, a) - runs_a, 1u) << name;
		EXPECT_LE(RunsOf(server, a) - runs_a, c.most_runs) << name;
		EXPECT_GE(RunsOf(server, b) - runs_b, 1u) << name;
		EXPECT_LE(RunsOf(server, b) - runs_b, c.most_runs) << name;
	}
}

TEST(ResultCache, SettingOffOpensNothingAndTheSessionNeverSeesTheCache) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qc-off");
	// With the setting off from the start, neither a cache file nor the folder's first entry may
	// appear. ALIAS_QUERY would add a line to the output if a cache database were attached to the
	// session.
	auto off = RunSql(CachePrelude(server, dir) + "SET brevora_enable_query_cache = false;\n" + Cached(ORDERS_QUERY) +
	                  ALIAS_QUERY);
	ASSERT_EQ(off.exit_code, 0) << off.err;
	EXPECT_EQ(Rows(off.out), "100|3535.00\n");
	EXPECT_TRUE(FilesIn(dir).empty());

	// Here the cache is used first and turned off later in the same session, and the alias query
	// runs in both states.
	auto later = RunSql(CachePrelude(server, dir) + Cached(ORDERS_QUERY) + ALIAS_QUERY +
	                    "SET brevora_enable_query_cache = false;\n" + Cached(ORDERS_QUERY) + ALIAS_QUERY);
	ASSERT_EQ(later.exit_code, 0) << later.err;
	EXPECT_EQ(Rows(later.out), "100|3535.00\n100|3535.00\n") << "no cache database in the user's session";
	// Proves that the cache really was opened in this run; without it, seeing no cache database in
	// the session would prove nothing.
	EXPECT_FALSE(MainCacheFile(dir).empty());
}

TEST(ResultCache, PreparedStatementConsultsTheCacheAtEveryExecution) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qc-prepared");
	auto result = RunSql(CachePrelude(server, dir) + "PREPARE p AS " + Cached(ORDERS_QUERY) + "EXECUTE p;\nEXECUTE p;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "100|3535.00\n100|3535.00\n");
	// ATTACH's probe, then one account resolution for PREPARE and for each execution.
	EXPECT_EQ(server.JournalFor("GET", "/auth/me/identity").size(), 4u);
}

TEST(ResultCache, AccountNeedsACacheKeyAndAnIdentity) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qc-account");
	// An empty key makes CachePrelude leave CACHE_KEY out of the secret, so there is no key to
	// derive the file's encryption key from.
	auto plain = RunSql(CachePrelude(server, dir, "") + Cached(ORDERS_QUERY) + ALIAS_QUERY);
	ASSERT_EQ(plain.exit_code, 0) << plain.err;
	EXPECT_EQ(Rows(plain.out), "100|3535.00\n");
	EXPECT_EQ(server.JournalFor("GET", "/auth/me/identity").size(), 1u) << "only ATTACH's own probe";
	EXPECT_TRUE(FilesIn(dir).empty());

	server.ClearJournal();
	// Makes the identity endpoint answer 404, as a server without it would. The secret does have a
	// cache key this time, so the missing identity is the only reason left to run uncached.
	server.Settings({{"identity_status", 404}});
	// Two calls in one process, so that a warning given per call would show up twice.
	auto missing = RunSql(CachePrelude(server, dir) + Cached(ORDERS_QUERY) + Cached(ORDERS_QUERY));
	ASSERT_EQ(missing.exit_code, 0) << missing.err;
	EXPECT_EQ(Rows(missing.out), "100|3535.00\n100|3535.00\n");
	const std::string warning = "[brevora] WARNING: brevora_cached runs uncached against " + server.Endpoint() +
	                            ": that server does not answer GET /auth/me/identity, which Brevora backend 0.0.135 "
	                            "adds. The result cache needs it to tell whose cache to open.";
	auto first = missing.err.find(warning);
	ASSERT_NE(first, std::string::npos) << missing.err;
	// Searching again from one character past the first match finds a second copy of the warning,
	// if there is one.
	EXPECT_EQ(missing.err.find(warning, first + 1), std::string::npos) << "warned once per endpoint";
	EXPECT_TRUE(FilesIn(dir).empty());
}

TEST(ResultCache, TwoCatalogsOfOneTokenShareOneIdentityRequest) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qc-two");
	// The second catalog uses the same secret "s", hence the same token, and so the same account.
	auto result = RunSql(CachePrelude(server, dir) + server.AttachSql("s", "b2", "sample") +
	                     Cached("SELECT count(*) FROM b.main.orders, b2.main.customers"));
	ASSERT_EQ(result.exit_code, 0) << result.err;
	// A cross join of 100 orders and 5 customers gives 500 rows, which shows that both catalogs
	// were read.
	EXPECT_EQ(Rows(result.out), "500\n");
	EXPECT_EQ(server.JournalFor("GET", "/auth/me/identity").size(), 3u) << "two ATTACH probes, one for the account";
}

// The call is prepared but never executed, so if the table appears on the server, binding alone
// must have created it.
TEST(ResultCache, CreateTableAsIsNotRunWhileBound) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qc-ctas");
	auto result = RunSql(CachePrelude(server, dir) +
	                     "PREPARE p AS SELECT * FROM brevora_cached('CREATE TABLE b.main.made AS SELECT 1 AS x');\n",
	                     {"-keep-going"});
	// The name is searched together with its JSON quotes, so a longer word containing it does not
	// match. The exit code is left unchecked, because whether PREPARE accepts the statement does
	// not matter here.
	EXPECT_FALSE(Contains(server.State().dump(), "\"made\"")) << result.err;
}

TEST(ResultCache, ArgumentsAndParameters) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qc-args");
	struct Case {
		std::string sql;
		// Read according to the next field: the exact rows when the call succeeds, a part of the
		// error text when it fails.
		std::string expected; // rows, or the error text
		bool fails;
	} cases[] = {
	    {"SELECT * FROM brevora_cached(NULL);", "brevora_cached requires a SQL string argument", true},
	    {"SELECT * FROM brevora_cached('SELECT id FROM b.main.customers WHERE id = ?', 3);", "3\n", false},
	    {"SELECT * FROM brevora_cached('SELECT id FROM b.main.customers WHERE id = ?1', 3);", "brevora_cached: ", true},
	    {"SELECT * FROM brevora_cached('SELECT nosuch FROM b.main.customers');", "brevora_cached: ", true},
	    {"SELECT * FROM brevora_cached('SELECT 1; SELECT 2');", "brevora_cached: ", true},
	    {"SELECT * FROM brevora_cached('SELECT id FROM b.main.customers WHERE false');", "", false},
	};
	for (auto &c : cases) {
		auto result = RunSql(CachePrelude(server, dir) + c.sql + "\n");
		if (c.fails) {
			EXPECT_NE(result.exit_code, 0) << c.sql;
			// Errors of the inner statement are matched by the "brevora_cached: " prefix alone, so
			// the engine's own wording after it can vary.
			EXPECT_TRUE(Contains(result.err, c.expected)) << c.sql << "\n" << result.err;
			// A bad argument has to end in an ordinary error, not in the engine's internal error.
			EXPECT_FALSE(Contains(result.err, "INTERNAL")) << c.sql << "\n" << result.err;
		} else {
			ASSERT_EQ(result.exit_code, 0) << c.sql << "\n" << result.err;
			// An exact comparison, so the WHERE false case passes only if an empty result succeeds
			// and prints no rows.
			EXPECT_EQ(Rows(result.out), c.expected) << c.sql;
		}
	}
}

} // namespace
