// Statements and scans executed on the Brevora server: each query's rows equal those of the same
// query read locally, and the text the server received has the shape its routing promises
// (the whole statement wrapped with fixed column names, or one SELECT per scan). Writes in
// server-side execution mode run on the server; what cannot be shipped is refused with a
// message saying why, never with an internal error.
#include "support/fake_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace brevora_test;

namespace {

// Table m holds ids 1 to 10, with d = id / 7.0. Table p holds ids 1 to 6, of which its predicate
// lets 2, 4 and 6 through. The schema "other" starts empty and serves as the target of a CREATE
// TABLE AS and as a second candidate in a search path.
const char *const FIXTURE = R"json({"catalogs": [{"name": "c", "schemas": [
  {"name": "main", "tables": [
    {"name": "m", "columns": [{"name": "id", "type": "INTEGER"}, {"name": "f", "type": "FLOAT"},
                              {"name": "d", "type": "DOUBLE"}, {"name": "ts", "type": "TIMESTAMP_NS"},
                              {"name": "iv", "type": "INTERVAL"}, {"name": "h", "type": "HUGEINT"}],
     "rows_sql": "SELECT i, (i * 3.4567e-05)::FLOAT, i / 7.0, TIMESTAMP_NS '2024-01-01 00:00:00.123456789' + to_seconds(i), to_days(i), i * 1000 FROM range(1, 11) r(i)"},
    {"name": "p", "protected": true, "row_predicate": "id % 2 = 0",
     "columns": [{"name": "id", "type": "INTEGER"}, {"name": "label", "type": "VARCHAR"}],
     "rows_sql": "SELECT i, 'row ' || i FROM range(1, 7) r(i)"}]},
  {"name": "other", "tables": []}]}]})json";

brevora_fake::ServerOptions Options() {
	brevora_fake::ServerOptions options;
	options.fixture_json = FIXTURE;
	return options;
}

// The alias differs from the catalog's name on the server, so the texts the server receives show
// whether b was rewritten to c. The temporary table loc exists only in the local session, which
// keeps a join with it from being sent whole and forces a separate scan of the server's table.
std::string Prelude(brevora_fake::FakeServer &server, const std::string &secret = "s", const std::string &alias = "b") {
	return server.CreateSecretSql(secret) + server.AttachSql(secret, alias, "c") + "SET ca_cert_file = '" +
	       server.CaBundle() + "';\nCREATE TEMP TABLE loc AS SELECT * FROM (VALUES (1, 'x'), (2, 'y'), (3, 'z')) t(k, v);\n";
}

// Goes after Prelude and before the statement under test. Its closing line feed becomes the first
// character of that statement's text, which the exact comparisons and the length calculation below
// count on.
const std::string SERVER_MODE = "SET brevora_disable_local_execution = true;\n";

// Sorts the output lines so that two results compare equal whatever order their rows arrived in.
// Most queries compared this way have no ORDER BY, so row order itself is not checked here.
std::string SortedRows(const std::string &out) {
	auto lines = Lines(Rows(out));
	std::sort(lines.begin(), lines.end());
	std::string joined;
	for (auto &line : lines) {
		joined += line + "\n";
	}
	return joined;
}

// Applies to refusals as well as successes: an expected error must still be a proper message, and
// neither stream may show the token. The expectations are not fatal, so the caller's own checks
// still run.
void ExpectClean(const ProcessResult &result, brevora_fake::FakeServer &server) {
	EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
	EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
}

TEST(RemoteExecution, ServerSideReadsEqualTheLocalReadAndHaveTheirShape) {
	brevora_fake::FakeServer server(Options());
	// The host hands each statement its text from just after the previous semicolon, so a
	// statement sent whole starts with that line feed.
	struct Case {
		// Written without a leading line feed, as the prelude supplies it. That is why the wrapped
		// fragments below have two in a row after the parenthesis: one from the wrapper and one
		// from the statement.
		const char *query;
		//! A fragment of the one text the server must receive.
		const char *sent;
	} cases[] = {
	    {"SELECT id, d FROM b.main.m ORDER BY id;",
	     "SELECT * FROM (\n\nSELECT id, d FROM c.main.m ORDER BY id\n) AS \"_bv_r\"(\"_bv_0\", \"_bv_1\")"},
	    {"SELECT m.id, loc.v FROM b.main.m JOIN loc ON m.id = loc.k;", "\"_bv_0\" FROM c.main.m"},
	    {"SELECT g, m.d FROM generate_series(1, 3) t(g) JOIN b.main.m ON m.id = g;",
	     "SELECT * FROM (\n\nSELECT g, m.d FROM generate_series(1, 3) t(g) JOIN c.main.m ON m.id = g\n)"},
	    {"SELECT id, ts, iv, h FROM b.main.m WHERE id > 7;", "CAST(ts AS VARCHAR) AS \"_bv_1\""},
	    // More rows than two chunks, arriving in pieces cut mid-row.
	    {"SELECT g, m.d FROM generate_series(1, 4097) t(g) JOIN b.main.m ON m.id = 1;", "generate_series(1, 4097)"},
	    {"SELECT count(*) FROM b.main.m;", "SELECT * FROM (\n\nSELECT count(*) FROM c.main.m\n) AS \"_bv_r\"(\"_bv_0\")"},
	    {"SELECT id FROM b.main.m WHERE f = 3.4567e-05::FLOAT;", "WHERE f = 3.4567e-05::FLOAT"},
	    {"SELECT m.id FROM b.main.m JOIN loc ON m.id = loc.k WHERE m.f = 3.4567e-05::FLOAT;", "(f = "},
	    {"SELECT m.id FROM b.main.m JOIN loc ON m.id = loc.k WHERE m.d = 3 / 7.0;", "(d = "},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.query);
		auto local = RunSql(Prelude(server) + c.query);
		ASSERT_EQ(local.exit_code, 0) << local.err;
		// The local run is also a control: reading an unprotected table in local mode must not
		// send a statement. This holds for later cases only because the journal is cleared at the
		// end of each round.
		EXPECT_TRUE(server.SentStatementTexts().empty());
		server.ClearJournal();
		auto remote = RunSql(Prelude(server) + SERVER_MODE + c.query);
		ASSERT_EQ(remote.exit_code, 0) << remote.err;
		ExpectClean(remote, server);
		EXPECT_EQ(SortedRows(remote.out), SortedRows(local.out));
		// Without this, two empty results would count as equal and the case would prove nothing.
		EXPECT_NE(Rows(remote.out), "") << "every case returns rows";
		auto texts = server.SentStatementTexts();
		// Joins with loc are held to one text too: the scan of m is sent, and the join itself is
		// done locally.
		ASSERT_EQ(texts.size(), 1u);
		EXPECT_TRUE(Contains(texts[0], c.sent)) << texts[0];
		server.ClearJournal();
	}
}

TEST(RemoteExecution, ProtectedTableInLocalModeIsReadThroughTheServerOnly) {
	brevora_fake::FakeServer server(Options());
	// The join and the ordering stay local while p is scanned on the server. Of the visible ids 2,
	// 4 and 6, only 2 has a partner in loc, so the other two rows end in NULL.
	auto result = RunSql(Prelude(server) + "SELECT p.id, p.label, loc.v FROM b.main.p LEFT JOIN loc ON p.id = loc.k "
	                                       "ORDER BY p.id;");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	ExpectClean(result, server);
	EXPECT_EQ(Rows(result.out), "2|row 2|y\n4|row 4|NULL\n6|row 6|NULL\n") << "a local read would return six rows";
	auto texts = server.SentStatementTexts();
	ASSERT_EQ(texts.size(), 1u);
	// A scan's text is built from the columns the query needs, with fixed aliases, and so has no
	// leading line feed. The predicate is absent from it because the server applies the policy
	// itself.
	EXPECT_EQ(texts[0], "SELECT id AS \"_bv_0\", \"label\" AS \"_bv_1\" FROM c.main.p");
}

TEST(RemoteExecution, PlainExplainPlansWithoutSending) {
	brevora_fake::FakeServer server(Options());
	// Both modes must plan a remote query: the first because p is protected, the second because of
	// the setting.
	for (auto mode : {"", "SET brevora_disable_local_execution = true;\n"}) {
		SCOPED_TRACE(mode);
		auto result = RunSql(Prelude(server) + mode + "EXPLAIN SELECT * FROM b.main.p;");
		ASSERT_EQ(result.exit_code, 0) << result.err;
		EXPECT_TRUE(Contains(result.out, "BREVORA_REMOTE_QUERY")) << result.out;
		// The journal is not cleared between the rounds, so the second check covers both of them.
		EXPECT_TRUE(server.SentStatementTexts().empty());
	}
}

TEST(RemoteExecution, WritesInServerModeRunOnTheServer) {
	brevora_fake::FakeServer server(Options());
	auto result = RunSql(Prelude(server) + SERVER_MODE +
	                     "INSERT INTO b.main.m (id, d) VALUES (100, 1.5);\n"
	                     "CREATE TABLE b.other.copied AS SELECT id FROM b.main.m WHERE id < 4;\n"
	                     "SELECT count(*) FROM b.other.copied;\n"
	                     "SELECT d FROM b.main.m WHERE id = 100;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	ExpectClean(result, server);
	// The copy holds ids 1, 2 and 3, hence 3, and 1.5 is the value just inserted, read back by its
	// id.
	EXPECT_EQ(Rows(result.out), "3\n1.5\n");
	auto texts = server.SentStatementTexts();
	// A lower bound, since the two SELECTs after the writes may add texts of their own. The writes
	// come first, so their positions are fixed.
	ASSERT_GE(texts.size(), 2u);
	// Writes are sent as they stand, without the SELECT wrapper that reads get. Only the catalog
	// name changes, and the leading line feed stays.
	EXPECT_EQ(texts[0], "\nINSERT INTO c.main.m (id, d) VALUES (100, 1.5)");
	EXPECT_EQ(texts[1], "\nCREATE TABLE c.other.copied AS SELECT id FROM c.main.m WHERE id < 4");
	EXPECT_TRUE(server.JournalFor("POST", "/federation/catalogs/" + std::to_string(server.CatalogId("c")) +
	                                          "/staging")
	                .empty());
}

// Covers two ways to prepare: PREPARE and EXECUTE written in SQL, and the host's own -prepare
// option with a bound value. The SQL form is tried on a read only, because an INSERT executed that
// way is refused, as a later test shows.
TEST(RemoteExecution, PreparedStatementsReturnTheLocalRowsAndCarryTheirValues) {
	brevora_fake::FakeServer server(Options());
	auto reference = RunSql(Prelude(server) + "SELECT id, d FROM b.main.m WHERE id = 2;");
	ASSERT_EQ(reference.exit_code, 0) << reference.err;
	// Guards the comparisons below, which would also pass if the reference and the prepared reads
	// were all empty.
	ASSERT_EQ(Lines(Rows(reference.out)).size(), 1u);

	auto sql = RunSql(Prelude(server) + SERVER_MODE + "PREPARE q AS SELECT id, d FROM b.main.m WHERE id = $1;\n"
	                                                  "EXECUTE q(2);\n");
	ASSERT_EQ(sql.exit_code, 0) << sql.err;
	EXPECT_EQ(Rows(sql.out), Rows(reference.out));

	auto api = RunSql(Prelude(server) + SERVER_MODE + "SELECT id, d FROM b.main.m WHERE id = ?;\n",
	                  {"-prepare", "-param", "2"});
	ASSERT_EQ(api.exit_code, 0) << api.err;
	EXPECT_EQ(Rows(api.out), Rows(reference.out));

	// Drops the texts of the prepared reads, so that the one text counted below belongs to the
	// INSERT.
	server.ClearJournal();
	auto insert = RunSql(Prelude(server) + SERVER_MODE + "INSERT INTO b.main.m (id) VALUES (?);\n",
	                     {"-prepare", "-param", "77"});
	ASSERT_EQ(insert.exit_code, 0) << insert.err;
	ExpectClean(insert, server);
	auto texts = server.SentStatementTexts();
	ASSERT_EQ(texts.size(), 1u);
	auto &body = server.JournalFor("POST", "/queries/run")[0].body;
	EXPECT_TRUE(Contains(texts[0], "77") || Contains(body, "\"77\"")) << body;
	// Read in local mode by a new session. The fixture's ids end at 10, so a row with id 77 can
	// only come from the bound value.
	auto check = RunSql(Prelude(server) + "SELECT count(*) FROM b.main.m WHERE id = 77;");
	EXPECT_EQ(Rows(check.out), "1\n");
}

TEST(RemoteExecution, AWholeStatementOfExactlyTheServersLimitIsSentAndOneByteMoreIsRefused) {
	brevora_fake::FakeServer server(Options());
	// The statement's text starts with the line feed before it; b is rewritten to c, as long.
	const std::string head = "SELECT count(*) FROM b.main.m WHERE '";
	const std::string tail = "' <> ''";
	// The limit applies to the text as sent, wrapper included. The two parts of the wrapper are 16
	// and 22 characters long, 38 together.
	const size_t wrapping = std::string("SELECT * FROM (\n").size() + std::string("\n) AS \"_bv_r\"(\"_bv_0\")").size();
	const size_t limit = 100000;
	for (size_t length : {limit, limit + 1}) {
		SCOPED_TRACE(length);
		// The extra 1 is the line feed before the statement. At the limit this gives 100000 - 38 -
		// 1 - 37 - 7 = 99917 characters of padding. The closing semicolon is not part of the text
		// and is not counted.
		std::string pad(length - wrapping - 1 - head.size() - tail.size(), 'x');
		server.ClearJournal();
		auto result = RunSql(Prelude(server) + SERVER_MODE + head + pad + tail + ";\n");
		ExpectClean(result, server);
		if (length == limit) {
			ASSERT_EQ(result.exit_code, 0) << result.err.substr(0, 2000);
			// The padding is never empty, so the comparison with '' holds for each row and all ten
			// are counted.
			EXPECT_EQ(Rows(result.out), "10\n");
			ASSERT_EQ(server.SentStatementTexts().size(), 1u);
			EXPECT_EQ(server.SentStatementTexts()[0].size(), limit);
		} else {
			EXPECT_NE(result.exit_code, 0);
			// The number reported is the length after wrapping, one over the limit. The output is
			// cut to 2000 characters in case the error repeats the long statement.
			EXPECT_TRUE(Contains(result.err, "the statement is 100001 characters, over the server's 100000-character "
			                                 "limit for /queries/run"))
			    << result.err.substr(0, 2000);
			// The refusal happens before anything is sent, so the server never sees the oversized
			// text.
			EXPECT_TRUE(server.SentStatementTexts().empty());
		}
	}
}

TEST(RemoteExecution, StatementsThatCannotBeShippedAreRefusedWithTheirReason) {
	brevora_fake::FakeServer server(Options());
	// A second server with the same fixture, so that only the server and its token set its catalog
	// apart from b.
	brevora_fake::FakeServer elsewhere(Options());
	// The opening shared by refusals made while planning for the server. The two search_path cases
	// leave it out, as their message takes another form.
	const std::string frame = "brevora_disable_local_execution is on for this catalog, so the statement must execute "
	                          "on the server -- but ";
	// Each case checks one fragment of the error, which is why the search_path statement appears
	// twice: once for the error code and once for the explanation after it. The two cases with b2
	// differ in where it lives: on the other server, or on the same one but made the current
	// catalog by USE.
	struct Case {
		std::string statements;
		std::string reason;
	} cases[] = {
	    {"INSERT INTO b.main.m (id) SELECT k FROM loc;",
	     frame + "its source rows come from outside this brevora catalog (a local table, a file, or a client-side "
	             "result)"},
	    {elsewhere.CreateSecretSql("s2") + elsewhere.AttachSql("s2", "b2", "c") +
	         "INSERT INTO b.main.m (id) SELECT id FROM b2.main.m;",
	     frame + "catalogs \"b\" and \"b2\" are on different Brevora servers, or were attached with different tokens, "
	             "so one statement cannot read both"},
	    {server.AttachSql("s", "b2", "c") + "USE b2;\nINSERT INTO b.main.m (id) SELECT id FROM b2.main.m;",
	     frame + "an unqualified name in it could resolve to catalog \"b2\" locally but would resolve inside \"b\" on "
	             "the server"},
	    {"PREPARE w AS INSERT INTO b.main.m (id) VALUES (5);\nEXECUTE w;",
	     frame + "its submitted text describes rather than runs the statement (PREPARE / EXECUTE / EXPLAIN)"},
	    {"SET search_path = 'b.main,b.other';\nINSERT INTO b.main.m (id) SELECT id FROM m;",
	     "QUERY_TABLE_CONTEXT_MISSING"},
	    {"SET search_path = 'b.main,b.other';\nINSERT INTO b.main.m (id) SELECT id FROM m;",
	     " -- no default schema was sent because an unqualified name in it could resolve in schema \"main\" or "
	     "\"other\" of catalog \"b\", and the server can be told only one default schema; qualify the name with its "
	     "schema"},
	    {"SELECT m.rowid FROM b.main.m JOIN loc ON m.id = loc.k;",
	     frame + "the scan of \"m\" reads a virtual column (a rowid, a filename or similar) that has no name on the "
	             "server"},
	};
	// The cases share one server, so a write that slipped through would stay in the table and show
	// in the count after the loop.
	for (auto &c : cases) {
		SCOPED_TRACE(c.statements);
		auto result = RunSql(Prelude(server) + SERVER_MODE + c.statements + "\n");
		EXPECT_NE(result.exit_code, 0);
		EXPECT_TRUE(Contains(result.err, c.reason)) << result.err;
		ExpectClean(result, server);
	}
	auto unchanged = RunSql(Prelude(server) + "SELECT count(*) FROM b.main.m;");
	// Ten is the fixture's own row count. The first case alone would have added three rows from
	// loc.
	EXPECT_EQ(Rows(unchanged.out), "10\n") << "no refused write reached the table";
}

} // namespace
