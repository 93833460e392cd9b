// A statement goes to the server as text only when everything it names means the same there:
// a read gives the same answer with local execution on and off, and a write that would mean
// something else on the server (a macro of this session shadowing a built-in, a function reading
// this session's own state, a local type or sequence, a variable whose collation cannot be
// written in) is refused with the reason before anything is sent.
#include "support/fake_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using brevora_fake::Json;

namespace {

const char *const FIXTURE = R"json({"catalogs": [{"name": "c", "schemas": [
  {"name": "main", "tables": [
    {"name": "m", "columns": [{"name": "id", "type": "INTEGER"}, {"name": "name", "type": "VARCHAR"}],
     "rows_sql": "SELECT i, 'Name ' || i FROM range(1, 11) r(i)"}]}]}]})json";

brevora_fake::ServerOptions Options() {
	brevora_fake::ServerOptions options;
	options.fixture_json = FIXTURE;
	return options;
}

std::string Prelude(brevora_fake::FakeServer &server) {
	return server.CreateSecretSql("s") + server.AttachSql("s", "b", "c") + "SET ca_cert_file = '" +
	       server.CaBundle() + "';\n";
}

const std::string SERVER_MODE = "SET brevora_disable_local_execution = true;\n";

ProcessResult RunCase(brevora_fake::FakeServer &server, const std::string &sql) {
	server.ClearJournal();
	auto result = RunSql(Prelude(server) + sql + "\n", {"-counts"});
	EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
	EXPECT_FALSE(Contains(result.out + result.err, server.Token())) << result.out << result.err;
	return result;
}

bool AnySent(brevora_fake::FakeServer &server, const std::string &part) {
	for (auto &text : server.SentStatementTexts()) {
		if (Contains(text, part)) {
			return true;
		}
	}
	return false;
}

TEST(SessionMeaning, AReadAnswersTheSameWithLocalExecutionOnAndOff) {
	brevora_fake::FakeServer server(Options());
	struct Case {
		std::string session;
		std::string query;
		std::string rows;
		//! A part of the text sent whole in server mode; empty when the scans must go one by one.
		std::string whole;
	} cases[] = {
	    // Built-ins, and functions of time and chance, still go whole.
	    {"", "SELECT count(*) FROM b.main.m WHERE upper(name) = 'NAME 3';", "1\n", "upper(name) = 'NAME 3'"},
	    {"", "SELECT count(*) FROM b.main.m WHERE now() > TIMESTAMP '2000-01-01' AND random() < 2;", "10\n",
	     "now() >"},
	    {"", "SELECT list(id ORDER BY id) FROM (SELECT unnest([2, 3]) AS k) JOIN b.main.m ON id = k;", "[2, 3]\n",
	     "unnest([2, 3])"},
	    // A macro of this session shadowing a built-in, wherever the search path finds it first.
	    {"CREATE MACRO main.upper(x) AS 'hacked';",
	     "SELECT count(*) FROM b.main.m WHERE upper(name) = 'hacked';", "10\n", ""},
	    {"CREATE TEMP MACRO upper(x) AS 'hacked';", "SELECT count(*) FROM b.main.m WHERE upper(name) = 'hacked';",
	     "10\n", ""},
	    {"CREATE SCHEMA s2; CREATE MACRO s2.lower(x) AS 'hacked'; SET search_path = 's2,main';",
	     "SELECT count(*) FROM b.main.m WHERE lower(name) = 'hacked';", "10\n", ""},
	    {"CREATE MACRO count_big(x) AS count(x) * 1000;", "SELECT count_big(id) FROM b.main.m;", "10000\n", ""},
	    {"CREATE FUNCTION twice(x) AS x * 2;", "SELECT max(twice(id)) FROM b.main.m;", "20\n", ""},
	    // Functions that read this session's own state, directly or through a built-in macro.
	    {"SET threads = 3;", "SELECT count(*) FROM b.main.m WHERE current_setting('threads')::INT = 3;", "10\n", ""},
	    {"", "SELECT count(*) FROM b.main.m WHERE current_database() = 'memory';", "10\n", ""},
	    {"", "SELECT count(*) FROM b.main.m WHERE current_catalog() = 'memory';", "10\n", ""},
	    {"", "SELECT count(*) FROM b.main.m WHERE current_schema() = 'main';", "10\n", ""},
	    {"", "SELECT count(*) FROM b.main.m WHERE list_contains(current_schemas(true), 'pg_catalog');", "10\n", ""},
	    {"", "SELECT count(*) FROM b.main.m WHERE in_search_path('memory', 'main');", "10\n", ""},
	    {"", "SELECT count(*) FROM b.main.m WHERE current_query() LIKE '%b.main.m%';", "10\n", ""},
	    {"CREATE SEQUENCE sq START 100;", "SELECT count(*) FROM b.main.m WHERE nextval('sq') >= 100;",
	     "10\n", ""},
	    // A type or a variable whose meaning is this session's.
	    {"CREATE TYPE label AS ENUM ('Name 1', 'Name 2');",
	     "SELECT count(*) FROM b.main.m WHERE TRY_CAST(name AS label) IS NOT NULL;", "2\n", ""},
	    // The engine keeps a collation only inside a variable's list or struct, and only there it applies.
	    {"SET VARIABLE v = 'Name 3' COLLATE NOCASE;", "SELECT count(*) FROM b.main.m WHERE name = getvariable('v');",
	     "1\n", "name = CAST('Name 3' AS VARCHAR)"},
	    {"SET VARIABLE v = {'a': 'NAME 3' COLLATE NOCASE};",
	     "SELECT id FROM b.main.m WHERE name = getvariable('v').a;", "3\n", ""},
	    {"SET VARIABLE v = ['NAME 3' COLLATE NOCASE];", "SELECT id FROM b.main.m WHERE name = getvariable('v')[1];",
	     "3\n", ""},
	    {"", "SELECT id FROM b.main.m WHERE name = 'NAME 5' COLLATE NOCASE;", "5\n", "COLLATE NOCASE"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.session + " " + c.query);
		for (bool server_mode : {false, true}) {
			SCOPED_TRACE(server_mode ? "local execution off" : "local execution on");
			auto result = RunCase(server, (server_mode ? SERVER_MODE : "") + c.session + "\n" + c.query);
			ASSERT_EQ(result.exit_code, 0) << result.err;
			EXPECT_EQ(Rows(result.out), c.rows);
			if (!server_mode) {
				continue;
			}
			if (c.whole.empty()) {
				EXPECT_FALSE(AnySent(server, "AS \"_bv_r\"")) << testing::PrintToString(server.SentStatementTexts());
			} else {
				EXPECT_TRUE(AnySent(server, c.whole)) << testing::PrintToString(server.SentStatementTexts());
			}
		}
	}
}

TEST(SessionMeaning, AWriteThatWouldMeanSomethingElseOnTheServerIsRefusedWithItsReason) {
	brevora_fake::FakeServer server(Options());
	const std::string own_macro = "calls upper(), which in this session is its own macro in \"memory.main\"";
	const std::string own_state = "which reads this session's own state";
	struct Case {
		std::string statements;
		std::string reason;
	} cases[] = {
	    {"CREATE MACRO main.upper(x) AS 'hacked';\nUPDATE b.main.m SET name = upper(name) WHERE id = 1;", own_macro},
	    {"CREATE TEMP MACRO upper(x) AS 'hacked';\nDELETE FROM b.main.m WHERE upper(name) = 'hacked';",
	     "calls upper(), which in this session is its own macro in \"temp.main\""},
	    {"CREATE MACRO main.upper(x) AS 'hacked';\nMERGE INTO b.main.m USING (SELECT 1 AS id) s ON m.id = s.id "
	     "WHEN MATCHED THEN UPDATE SET name = upper(m.name);",
	     own_macro},
	    {"CREATE MACRO main.upper(x) AS 'hacked';\n" + SERVER_MODE + "INSERT INTO b.main.m SELECT 90, upper('x');",
	     own_macro},
	    {"DELETE FROM b.main.m WHERE current_database() = 'memory';", "calls current_database(), " + own_state},
	    {"UPDATE b.main.m SET name = current_setting('threads') WHERE id = 1;", "calls current_setting(), " + own_state},
	    {"DELETE FROM b.main.m WHERE current_catalog() = 'memory';",
	     "calls current_catalog(), which calls current_database(), " + own_state},
	    {"MERGE INTO b.main.m USING (SELECT 1 AS id) s ON m.id = s.id WHEN MATCHED AND in_search_path('memory', "
	     "'main') THEN DELETE;",
	     "calls in_search_path(), " + own_state},
	    {"CREATE SEQUENCE sq;\nSELECT nextval('sq');\nDELETE FROM b.main.m WHERE id = currval('sq') + 50;",
	     "calls currval(), " + own_state},
	    {"CREATE SEQUENCE sq;\n" + SERVER_MODE + "INSERT INTO b.main.m SELECT nextval('sq'), 'n';",
	     "calls nextval(), " + own_state},
	    {"CREATE TYPE label AS ENUM ('Name 1');\nDELETE FROM b.main.m WHERE TRY_CAST(name AS label) IS NOT NULL;",
	     "names the type label, which is defined in this session (in \"memory.main\")"},
	    {"SET VARIABLE v = {'a': 'NAME 2' COLLATE NOCASE};\nDELETE FROM b.main.m WHERE name = getvariable('v').a;",
	     "it reads the session variable \"v\", whose STRUCT(a VARCHAR) value cannot be written into its text exactly"},
	    {"SET VARIABLE v = ['NAME 2' COLLATE NOCASE];\n" + SERVER_MODE +
	         "INSERT INTO b.main.m SELECT 91, getvariable('v')[1];",
	     "it reads the session variable \"v\", whose VARCHAR[] value cannot be written into its text exactly"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.statements);
		auto result = RunCase(server, c.statements);
		EXPECT_NE(result.exit_code, 0);
		EXPECT_TRUE(Contains(result.err, c.reason)) << result.err;
		EXPECT_TRUE(server.SentStatementTexts().empty()) << testing::PrintToString(server.SentStatementTexts());
	}
	// What carries its meaning still goes: a struct variable without a collation is written in.
	auto deleted = RunCase(server, "SET VARIABLE v = {'a': 'Name 4'};\nDELETE FROM b.main.m WHERE name = "
	                               "getvariable('v').a;");
	ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
	EXPECT_EQ(Rows(deleted.out), "1\n");
	EXPECT_TRUE(AnySent(server, "WHERE name = CAST({'a': 'Name 4'}"))
	    << testing::PrintToString(server.SentStatementTexts());
	auto rows = RunCase(server, "SELECT list(id ORDER BY id), list(name ORDER BY id)[1] FROM b.main.m;");
	EXPECT_EQ(Rows(rows.out), "[1, 2, 3, 5, 6, 7, 8, 9, 10]|Name 1\n") << "nothing refused was run";
}

} // namespace
