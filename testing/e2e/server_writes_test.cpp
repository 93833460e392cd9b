// UPDATE, DELETE and MERGE INTO on brevora tables run on the server from their own text and
// return the server's counts; what the server would run differently is refused before anything
// is sent. Query history: statements on brevora catalogs are reported once per statement and
// attachment, except those the server runs itself and those that only describe a statement.
#include "support/fake_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;

namespace {

// Table m has ids 1 to 10 with d at half the id, so from 0.5 to 5. The tests write -1 and 99 into
// d, values no row starts with, so counting them finds just the changed rows.
const char *const FIXTURE = R"json({"catalogs": [{"name": "c", "schemas": [
  {"name": "main", "tables": [
    {"name": "m", "columns": [{"name": "id", "type": "INTEGER"}, {"name": "d", "type": "DOUBLE"}],
     "rows_sql": "SELECT i, i / 2.0 FROM range(1, 11) r(i)"}]}]}]})json";

brevora_fake::ServerOptions Options() {
	brevora_fake::ServerOptions options;
	options.fixture_json = FIXTURE;
	return options;
}

// The temporary table loc exists only in the local session, which makes it the relation the server
// lacks when a DELETE reads it. It is created anew for each run because it ends with the session.
std::string Prelude(brevora_fake::FakeServer &server) {
	return server.CreateSecretSql("s") + server.AttachSql("s", "b", "c") + "SET ca_cert_file = '" +
	       server.CaBundle() + "';\nCREATE TEMP TABLE loc AS SELECT * FROM (VALUES (1), (2)) t(k);\n";
}

//! History entries the client reported (the server's own for /queries/run are left out).
std::vector<brevora_fake::Json> ClientHistory(brevora_fake::FakeServer &server) {
	// Keeps the server's order, so a caller can note the size before a run and index the new
	// entries from there. An entry without a source counts as not reported by the client.
	std::vector<brevora_fake::Json> entries;
	for (auto &entry : server.History()) {
		if (entry.value("source", std::string()) == "client") {
			entries.push_back(entry);
		}
	}
	return entries;
}

void ExpectClean(const ProcessResult &result, brevora_fake::FakeServer &server) {
	EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
	EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
}

// Reads in a separate session, so it sees what the server's table really holds and not what the
// writing session believes. The condition is pasted in as SQL; "true" counts the whole table.
std::string Count(brevora_fake::FakeServer &server, const std::string &where) {
	auto result = RunSql(Prelude(server) + "SELECT count(*) FROM b.main.m WHERE " + where + ";");
	EXPECT_EQ(result.exit_code, 0) << result.err;
	return Rows(result.out);
}

// The cases share one table and run in order. The DELETE above id 100 matches nothing and must
// report 0 with all 10 rows still there, so it has to come before the DELETE of id 10. The MERGE
// then changes the single row with id 9.
TEST(ServerWrites, UpdateDeleteAndMergeRunOnTheServerAndReturnItsCounts) {
	brevora_fake::FakeServer server(Options());
	// Each `sent` begins with a newline, so the statement must start a line of its own in the text
	// sent. In the MERGE both the target and the table inside the subquery must be renamed to c.
	struct Case {
		std::string statement;
		std::string count;
		std::string sent;
		std::string check_where;
		std::string check_count;
	} cases[] = {
	    {"UPDATE b.main.m SET d = -1 WHERE id <= 3;", "3\n", "\nUPDATE c.main.m SET d = -1 WHERE id <= 3", "d = -1",
	     "3\n"},
	    {"DELETE FROM b.main.m WHERE id > 100;", "0\n", "\nDELETE FROM c.main.m WHERE id > 100", "true", "10\n"},
	    {"DELETE FROM b.main.m WHERE id = 10;", "1\n", "\nDELETE FROM c.main.m WHERE id = 10", "id = 10", "0\n"},
	    {"MERGE INTO b.main.m USING (SELECT id FROM b.main.m WHERE id = 9) s ON m.id = s.id WHEN MATCHED THEN "
	     "UPDATE SET d = 99;",
	     "1\n", "\nMERGE INTO c.main.m USING (SELECT id FROM c.main.m WHERE id = 9)", "d = 99", "1\n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.statement);
		server.ClearJournal();
		auto result = RunSql(Prelude(server) + c.statement, {"-counts"});
		ASSERT_EQ(result.exit_code, 0) << result.err;
		ExpectClean(result, server);
		EXPECT_EQ(Rows(result.out), c.count);
		// Taken before Count runs, so the check query cannot affect the number of texts.
		auto texts = server.SentStatementTexts();
		ASSERT_EQ(texts.size(), 1u);
		EXPECT_TRUE(Contains(texts[0], c.sent)) << texts[0];
		EXPECT_EQ(Count(server, c.check_where), c.check_count);
	}
}

// Three ways of handing over a value are tried, each on ids the others leave alone: EXECUTE with 4
// and 5, the client's prepared statement with 6, and a pending query with 7.
TEST(ServerWrites, APreparedDeleteCarriesItsValueThroughSqlExecuteAndTheClientInterface) {
	brevora_fake::FakeServer server(Options());
	auto sql = RunSql(Prelude(server) + "PREPARE d AS DELETE FROM b.main.m WHERE id = $1;\nEXECUTE d(4);\n"
	                                    "EXECUTE d(4);\nEXECUTE d(5);\n",
	                  {"-counts"});
	ASSERT_EQ(sql.exit_code, 0) << sql.err;
	ExpectClean(sql, server);
	// The second d(4) reports 0 because the first already removed the row, so each EXECUTE really
	// runs on the server with its own value.
	EXPECT_EQ(Rows(sql.out), "1\n0\n1\n");
	for (auto &text : server.SentStatementTexts()) {
		EXPECT_FALSE(Contains(text, "EXECUTE") || Contains(text, "PREPARE")) << text;
		EXPECT_TRUE(Contains(text, "DELETE FROM c.main.m")) << text;
	}
	EXPECT_EQ(Count(server, "id IN (4, 5)"), "0\n");

	server.ClearJournal();
	auto api = RunSql(Prelude(server) + "DELETE FROM b.main.m WHERE id = ?;\n", {"-counts", "-prepare", "-param", "6"});
	ASSERT_EQ(api.exit_code, 0) << api.err;
	ExpectClean(api, server);
	EXPECT_EQ(Rows(api.out), "1\n");
	ASSERT_EQ(server.SentStatementTexts().size(), 1u);
	// The value travels beside the text in the request, as one entry of `parameters`. The count of
	// texts is asserted first because this line reads the first request.
	auto body = brevora_fake::Json::parse(server.JournalFor("POST", "/queries/run")[0].body);
	EXPECT_EQ(body["parameters"].size(), 1u) << body.dump();
	EXPECT_EQ(Count(server, "id = 6"), "0\n");

	// Values handed straight to a pending query bind the plan but reach no hook of the extension:
	// the statement either carries them or is refused, never sent without them.
	server.ClearJournal();
	auto pending = RunSql(Prelude(server) + "DELETE FROM b.main.m WHERE id = ?;\n", {"-counts", "-pending", "-param", "7"});
	ExpectClean(pending, server);
	// Both outcomes are accepted, but each must agree with the table: success means row 7 is gone,
	// and refusal means that nothing was sent and the row is still there. A statement sent without
	// its value fits neither.
	if (pending.exit_code == 0) {
		EXPECT_EQ(Rows(pending.out), "1\n");
		EXPECT_EQ(Count(server, "id = 7"), "0\n");
	} else {
		EXPECT_TRUE(Contains(pending.err, "This statement is executed on the Brevora server and cannot be sent because"))
		    << pending.err;
		EXPECT_TRUE(server.SentStatementTexts().empty());
		EXPECT_EQ(Count(server, "id = 7"), "1\n");
	}
}

// The refusals have different causes: an optimizer setting that keeps the statement from being
// inspected, EXPLAIN ANALYZE, which would run the write, a RETURNING clause, and a subquery on the
// local table loc. Each must fail with its own message and an empty list of sent texts.
TEST(ServerWrites, StatementsTheServerWouldRunDifferentlyAreRefusedBeforeSending) {
	brevora_fake::FakeServer server(Options());
	struct Case {
		std::string statements;
		std::string message;
	} cases[] = {
	    {"PRAGMA disable_optimizer;\nDELETE FROM b.main.m WHERE id = 1;",
	     "This statement is executed on the Brevora server, but it could not be inspected before optimization (the "
	     "optimizer or its extension pass is off), so its text is not safe to ship."},
	    {"SET disabled_optimizers = 'extension';\nUPDATE b.main.m SET d = 0;",
	     "could not be inspected before optimization"},
	    {"EXPLAIN ANALYZE DELETE FROM b.main.m WHERE id = 1;", "EXPLAIN ANALYZE of an UPDATE, DELETE or MERGE INTO"},
	    {"PREPARE d AS DELETE FROM b.main.m WHERE id = $1;\nEXPLAIN ANALYZE EXECUTE d(1);",
	     "EXPLAIN ANALYZE of an UPDATE, DELETE or MERGE INTO"},
	    {"DELETE FROM b.main.m WHERE id = 1 RETURNING id;",
	     "RETURNING is not supported for UPDATE / DELETE / MERGE on a brevora table"},
	    {"DELETE FROM b.main.m WHERE id IN (SELECT k FROM loc);",
	     "it also reads a relation the server does not have"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.statements);
		server.ClearJournal();
		auto result = RunSql(Prelude(server) + c.statements + "\n");
		EXPECT_NE(result.exit_code, 0);
		EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
		ExpectClean(result, server);
		EXPECT_TRUE(server.SentStatementTexts().empty());
	}
	// Plain EXPLAIN only describes the write, so it succeeds where EXPLAIN ANALYZE is refused. It
	// shows the plan's operator and must still send nothing.
	for (auto explained : {"EXPLAIN DELETE FROM b.main.m WHERE id = 1;",
	                       "PREPARE d AS DELETE FROM b.main.m WHERE id = $1;\nEXPLAIN EXECUTE d(1);"}) {
		SCOPED_TRACE(explained);
		server.ClearJournal();
		auto explain = RunSql(Prelude(server) + explained);
		ASSERT_EQ(explain.exit_code, 0) << explain.err;
		EXPECT_TRUE(Contains(explain.out, "BREVORA_FALLBACK")) << explain.out;
		EXPECT_TRUE(server.SentStatementTexts().empty());
	}
	EXPECT_EQ(Count(server, "true"), "10\n") << "no refused statement reached the table";
}

TEST(ServerWrites, HistoryHasOnePairPerStatementAndAttachmentAndNoneForWhatTheServerRecords) {
	brevora_fake::FakeServer server(Options());
	// A self join on b gives one entry, while joining b and b2 gives two with the same text,
	// although both attach the server's catalog c: attachments are counted, not tables or
	// catalogs. Statements the server runs itself give none, and a NULL setting behaves as if
	// history were on.
	struct Case {
		std::string statements;
		//! The texts reported, each with its finish status.
		std::vector<std::pair<std::string, std::string>> reported;
	} cases[] = {
	    {"SELECT count(*) FROM b.main.m;", {{"SELECT count(*) FROM b.main.m", "success"}}},
	    {"SELECT count(*) FROM b.main.m x JOIN b.main.m y ON x.id = y.id;", {{"JOIN b.main.m y", "success"}}},
	    {server.AttachSql("s", "b2", "c") + "SELECT count(*) FROM b.main.m JOIN b2.main.m USING (id);",
	     {{"JOIN b2.main.m", "success"}, {"JOIN b2.main.m", "success"}}},
	    {"SHOW TABLES FROM b.main;\nDESCRIBE b.main.m;\nEXPLAIN SELECT * FROM b.main.m;", {}},
	    {"UPDATE b.main.m SET d = 1 WHERE id = 1;", {}},
	    {"SET brevora_disable_local_execution = true;\nSELECT count(*) FROM b.main.m;", {}},
	    {"SET brevora_enable_query_history = false;\nSELECT count(*) FROM b.main.m;", {}},
	    {"SET brevora_enable_query_history = NULL;\nSELECT count(*) FROM b.main.m;",
	     {{"SELECT count(*) FROM b.main.m", "success"}}},
	    {"SELECT nope FROM b.main.m;", {{"SELECT nope FROM b.main.m", "error"}}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.statements);
		auto before = ClientHistory(server).size();
		// The exit code is not checked because the case selecting an unknown column is meant to
		// fail; its entry must finish with status "error".
		auto result = RunSql(Prelude(server) + c.statements + "\n", {"-keep-going"});
		ExpectClean(result, server);
		auto history = ClientHistory(server);
		// An exact match also shows that the prelude's own statements, such as creating loc, add
		// no entry. It is fatal because the loop below indexes by this size.
		ASSERT_EQ(history.size() - before, c.reported.size());
		for (size_t i = 0; i < c.reported.size(); i++) {
			auto &entry = history[before + i];
			EXPECT_TRUE(Contains(entry["text"].get<std::string>(), c.reported[i].first)) << entry.dump();
			EXPECT_TRUE(entry["finished"].get<bool>()) << entry.dump();
			EXPECT_EQ(entry["finish"].value("status", std::string()), c.reported[i].second) << entry.dump();
			EXPECT_FALSE(Contains(entry.dump(), server.Token()));
		}
	}
}

// Reporting is secondary to the query: when the server answers the start with 503, the SELECT must
// still succeed and return all 10 rows.
TEST(ServerWrites, AFailingHistoryStartLeavesTheStatementsResultIntact) {
	brevora_fake::FakeServer server(Options());
	auto path = "/federation/catalogs/" + std::to_string(server.CatalogId("c")) + "/queries";
	// The fault is set to outlast the first request, so a repeated start would fail as well and
	// appear as a second POST in the journal.
	server.AddFault({.method = "POST", .path = path, .status = 503, .count = 100});
	auto result = RunSql(Prelude(server) + "SELECT count(*) FROM b.main.m;");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	ExpectClean(result, server);
	EXPECT_EQ(Rows(result.out), "10\n");
	EXPECT_EQ(server.JournalFor("POST", path).size(), 1u) << "a start is never repeated";
	EXPECT_TRUE(ClientHistory(server).empty());
	for (auto &entry : server.Journal()) {
		EXPECT_FALSE(Contains(entry.path, "/finish")) << "no finish without a start";
	}
}

} // namespace
