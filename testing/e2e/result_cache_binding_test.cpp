// What a cached statement means is what it binds to now: local views, macros and variables
// redefined (here or in another process) and a server table replaced under its name give the
// new answer; a typed end, repeated column names and a view of an open transaction behave as
// the statement itself does; a statement that would change the engine's threads or only the
// cache's own session is refused and the session goes on.
#include "result_cache_support.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace brevora_scan_test;
using namespace brevora_cache_test;

namespace {

TEST(ResultCacheBinding, RedefinedLocalObjectsGiveTheNewAnswer) {
	brevora_fake::FakeServer server;
	struct Case {
		std::string kind;
		std::string define; // {} is the threshold
		std::string statement;
	} cases[] = {
	    {"view", "CREATE OR REPLACE VIEW lv AS SELECT * FROM b.main.orders WHERE amount >= {};\n",
	     "SELECT count(*) FROM lv"},
	    {"macro", "CREATE OR REPLACE MACRO lim() AS {};\n", "SELECT count(*) FROM b.main.orders WHERE amount >= lim()"},
	    {"table macro", "CREATE OR REPLACE MACRO big() AS TABLE SELECT * FROM b.main.orders WHERE amount >= {};\n",
	     "SELECT count(*) FROM big()"},
	    {"variable", "SET VARIABLE lim = {};\n",
	     "SELECT count(*) FROM b.main.orders WHERE amount >= getvariable('lim')"},
	    {"variable in a view", "SET VARIABLE lim = {};\nCREATE OR REPLACE VIEW lv AS SELECT * FROM b.main.orders "
	                           "WHERE amount >= getvariable('lim');\n",
	     "SELECT count(*) FROM lv"},
	};
	auto with = [](std::string text, const std::string &threshold) {
		return text.replace(text.find("{}"), 2, threshold);
	};
	for (auto &c : cases) {
		auto dir = MakeTestDir("qcb-local");
		auto first = RunSql(CachePrelude(server, dir) + with(c.define, "50") + Cached(c.statement) +
		                    with(c.define, "10") + Cached(c.statement));
		ASSERT_EQ(first.exit_code, 0) << c.kind << "\n" << first.err;
		EXPECT_EQ(Rows(first.out), "29\n86\n") << c.kind;
		auto second = RunSql(CachePrelude(server, dir) + with(c.define, "10") + Cached(c.statement));
		ASSERT_EQ(second.exit_code, 0) << c.kind << "\n" << second.err;
		EXPECT_EQ(Rows(second.out), "86\n") << c.kind << ": another process";
	}
}

TEST(ResultCacheBinding, TableReplacedUnderItsNameGivesTheNewTablesRows) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("qcb-replaced");
	const std::string query = "SELECT count(*), sum(amount) FROM b.main.orders";
	auto stored = RunSql(CachePrelude(server, dir) + Cached(query) + Cached(query));
	ASSERT_EQ(stored.exit_code, 0) << stored.err;
	EXPECT_EQ(Rows(stored.out), "100|3535.00\n100|3535.00\n");

	server.SetTable({{"catalog", "sample"}, {"table", "orders"}, {"rename_to", "orders_old"}});
	server.RunSql("sample", "CREATE TABLE orders AS SELECT * FROM orders_old WHERE id <= 10");
	auto replaced = RunSql(CachePrelude(server, dir) + Cached(query) + query + ";\n" + Cached(query));
	ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
	auto lines = Lines(Rows(replaced.out));
	ASSERT_EQ(lines.size(), 3u) << replaced.out;
	EXPECT_EQ(lines[0].rfind("10|", 0), 0u) << lines[0];
	EXPECT_EQ(lines[0], lines[1]);
	EXPECT_EQ(lines[2], lines[1]);
}

TEST(ResultCacheBinding, StatementEndsNamesAndOpenTransactions) {
	brevora_fake::FakeServer server;
	auto names = [](const std::string &statement) {
		auto cached = Cached(statement);
		return "SELECT string_agg(column_name, ',') FROM (DESCRIBE " + cached.substr(0, cached.size() - 2) + ");\n";
	};
	struct Case {
		std::string name;
		std::string sql;
		std::string rows;
		std::string entries; // in the cache file afterwards
	} cases[] = {
	    {"trailing semicolon", Cached("SELECT count(*) FROM b.main.customers;"), "5\n", "1"},
	    {"trailing comment", Cached("SELECT count(*) FROM b.main.customers; -- how many\n"), "5\n", "1"},
	    {"repeated names, stored and hit",
	     names("SELECT id, id FROM b.main.orders LIMIT 1") + names("SELECT id, id FROM b.main.orders LIMIT 1"),
	     "id,id_1\nid,id_1\n", "1"},
	    {"view of an open transaction",
	     "BEGIN;\nCREATE VIEW tv AS SELECT * FROM b.main.customers;\n" + Cached("SELECT count(*) FROM tv") +
	         "COMMIT;\n" + Cached("SELECT count(*) FROM tv"),
	     "5\n5\n", "0"},
	};
	for (auto &c : cases) {
		auto dir = MakeTestDir("qcb-text");
		auto result = RunSql(CachePrelude(server, dir) + c.sql);
		ASSERT_EQ(result.exit_code, 0) << c.name << "\n" << result.err;
		EXPECT_EQ(Rows(result.out), c.rows) << c.name;
		if (!MainCacheFile(dir).empty()) {
			EXPECT_EQ(CacheEntryCount(dir), c.entries) << c.name;
		} else {
			EXPECT_EQ(c.entries, "0") << c.name;
		}
	}
	// Without a cache key nothing is stored: the statement's own road names the columns alike.
	auto dir = MakeTestDir("qcb-text");
	auto plain = RunSql(CachePrelude(server, dir, "") + names("SELECT id, id FROM b.main.orders LIMIT 1"));
	ASSERT_EQ(plain.exit_code, 0) << plain.err;
	EXPECT_EQ(Rows(plain.out), "id,id_1\n");
}

// Each statement is called twice inside a statement that is running on the engine's threads;
// the caller's session answers after it, its thread count as it was.
TEST(ResultCacheBinding, ThreadAndSessionStatementsAreRefusedAndTheSessionGoesOn) {
	brevora_fake::FakeServer server;
	const std::string threads = "changes the engine's thread count";
	const std::string session = "would change only the session of brevora_cached's own connection";
	struct Case {
		std::string statement;
		std::string error; // empty: runs as it did
	} cases[] = {
	    {"SET threads=3", threads},
	    {"SET GLOBAL threads = 3", threads},
	    {"RESET threads", threads},
	    {"PRAGMA threads=3", threads},
	    {"SET worker_threads = 5", threads},
	    {"SET external_threads = 2", threads},
	    {"SET search_path = 'memory.main'", session},
	    {"SET VARIABLE v = 1", session},
	    {"USE memory", session},
	    {"BEGIN", session},
	    {"ROLLBACK", session},
	    {"PREPARE q AS SELECT 1", session},
	    {"EXECUTE q", session},
	    {"DEALLOCATE q", session},
	    {"SELECT count(*) FROM b.main.customers", ""},
	};
	auto settings = "SELECT current_setting('threads'), current_setting('external_threads');\n";
	for (auto &c : cases) {
		auto dir = MakeTestDir("qcb-refused");
		std::string quoted;
		for (auto ch : c.statement) {
			quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
		}
		auto call = "SELECT count(*) FROM range(3) r, brevora_cached('" + quoted + "');\n";
		auto result = RunSql(CachePrelude(server, dir) + settings + call + call + "SELECT 42;\n" + settings,
		                     {"-keep-going"});
		EXPECT_EQ(result.exit_code, c.error.empty() ? 0 : 1) << c.statement << "\n" << result.err;
		auto rows = Lines(Rows(result.out));
		ASSERT_GE(rows.size(), 3u) << c.statement << "\n" << result.out << result.err;
		EXPECT_EQ(rows[rows.size() - 2], "42") << c.statement;
		EXPECT_EQ(rows.back(), rows.front()) << c.statement << ": the thread settings changed";
		size_t errors = 0;
		for (auto at = result.err.find(c.error.empty() ? "\x01" : c.error); at != std::string::npos;
		     at = result.err.find(c.error, at + 1)) {
			errors++;
		}
		EXPECT_EQ(errors, c.error.empty() ? 0u : 2u) << c.statement << "\n" << result.err;
		EXPECT_FALSE(Contains(result.err, "deadlock")) << c.statement;
		EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
	}
}

} // namespace
