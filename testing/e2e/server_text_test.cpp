// The text a statement sends to the server must mean there what it means here: a comment hides
// no statement kind from the refusals, the session's variables are written in and a differing
// result-changing setting keeps a statement from going whole, a text holding NUL is written
// exactly, only catalog qualifiers of table references are renamed, and a token a server or a
// store echoes back is never printed.
#include "echoed_token_forms.hpp"
#include "scan_test_support.hpp"
#include "support/fake_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using brevora_fake::Json;
using brevora_scan_test::TablePath;

namespace {

// Expected rows and counts in the tests follow from these rows: m holds ids 1 to 10 named 'Name 1'
// to 'Name 10', p holds ids 1 to 3, and s holds ids 1 to 3 whose struct field f is 10, 20 and 30.
// The struct column of s is called wc so that one test can attach the catalog under that same
// name.
const char *const FIXTURE = R"json({"catalogs": [{"name": "c", "schemas": [
  {"name": "main", "tables": [
    {"name": "m", "columns": [{"name": "id", "type": "INTEGER"}, {"name": "name", "type": "VARCHAR"}],
     "rows_sql": "SELECT i, 'Name ' || i FROM range(1, 11) r(i)"},
    {"name": "p", "protected": true, "row_predicate": "true",
     "columns": [{"name": "id", "type": "INTEGER"}, {"name": "label", "type": "VARCHAR"}],
     "rows_sql": "SELECT i, 'row ' || i FROM range(1, 4) r(i)"},
    {"name": "s", "columns": [{"name": "id", "type": "INTEGER"}, {"name": "wc", "type": "STRUCT(f INTEGER)"}],
     "rows_sql": "SELECT i, {'f': i * 10} FROM range(1, 4) r(i)"}]},
  {"name": "Main Schema", "tables": [
    {"name": "T", "columns": [{"name": "v", "type": "INTEGER"}], "rows_sql": "SELECT 1"}]}]}]})json";

brevora_fake::ServerOptions Options() {
	brevora_fake::ServerOptions options;
	options.fixture_json = FIXTURE;
	return options;
}

// The secret is created first because the ATTACH names it. The catalog is c on the server but b
// (or `alias`) here, so a qualifier that was not rewritten shows up in the text sent.
std::string Prelude(brevora_fake::FakeServer &server, const std::string &alias = "b") {
	return server.CreateSecretSql("s") + server.AttachSql("s", alias, "c") + "SET ca_cert_file = '" +
	       server.CaBundle() + "';\n";
}

// Put in front of a statement, this makes reads of ordinary tables go to the server as text.
// UPDATE and DELETE are sent without it, and so are the reads of the protected table p.
const std::string SERVER_MODE = "SET brevora_disable_local_execution = true;\n";

// Looks for the token in its plain spelling only; tests that echo it in encoded or split forms add
// their own checks. The expectations are not fatal, so the caller goes on to its remaining checks.
void ExpectClean(const ProcessResult &result, brevora_fake::FakeServer &server) {
	EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
	EXPECT_FALSE(Contains(result.out + result.err, server.Token())) << result.out << result.err;
}

// Runs in a session of its own, so settings made by an earlier case do not carry over, while
// changes to the server's tables do. The journal is left alone: a caller that wants only this
// query's texts clears it first.
std::string Query(brevora_fake::FakeServer &server, const std::string &sql) {
	auto result = RunSql(Prelude(server) + sql);
	EXPECT_EQ(result.exit_code, 0) << result.err;
	return Rows(result.out);
}

// Only the capability list differs between the two calls; the rest of the policy stays the same,
// so a differing outcome can be put down to QUERY_PARAMETERS.
void UsePolicy(brevora_fake::FakeServer &server, bool query_parameters) {
	Json policy = {{"local_execution", "allowed"}, {"local_result_cache", "allowed"}, {"policy_version", "fake-1"}};
	policy["capabilities"] = query_parameters ? Json::array({"QUERY_PARAMETERS"}) : Json::array();
	server.Settings({{"policy", policy}});
}

// An empty `rows` selects the refusal check, where `expected` is searched in the error output.
// Otherwise `expected` is searched in the texts sent, and an empty `expected` leaves only the rows
// and the number sent to be compared. Refused cases can leave out `sent`, as its default of 0 is
// what they need.
struct TextCase {
	std::string statements;
	//! Output rows on success; empty when the statement is refused.
	std::string rows;
	//! A part of the error, or of a text sent.
	std::string expected;
	//! How many statements reach /queries/run.
	size_t sent = 0;
};

// The journal is cleared for each case but the server's tables are not, so the cases of one table
// run in order and later ones see the rows that earlier ones wrote or deleted.
void RunTextCase(brevora_fake::FakeServer &server, const TextCase &c) {
	SCOPED_TRACE(c.statements);
	server.ClearJournal();
	auto result = RunSql(Prelude(server) + c.statements + "\n", {"-counts"});
	ExpectClean(result, server);
	auto texts = server.SentStatementTexts();
	// Checked before the two outcomes part, so a refusal passes only if nothing had been sent by
	// the time the error was raised.
	EXPECT_EQ(texts.size(), c.sent);
	if (c.rows.empty()) {
		EXPECT_NE(result.exit_code, 0);
		EXPECT_TRUE(Contains(result.err, c.expected)) << result.err;
		return;
	}
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), c.rows);
	// One matching text is enough. Starting from true for an empty `expected` lets a case judge
	// the rows alone.
	bool found = c.expected.empty();
	for (auto &text : texts) {
		found = found || Contains(text, c.expected);
	}
	EXPECT_TRUE(found) << testing::PrintToString(texts) << " lacks " << testing::PrintToString(c.expected);
}

// The successful cases depend on the refused ones having had no effect: had the MERGE run, id 1
// would be gone and d(1) would report 0 instead of 1. After d(1) and d(2), 8 of the 10 rows
// remain, which is what the last case counts.
TEST(ServerText, ACommentHidesNoStatementKindFromTheRefusals) {
	brevora_fake::FakeServer server(Options());
	const std::string explain_analyze = "EXPLAIN ANALYZE of an UPDATE, DELETE or MERGE INTO";
	TextCase cases[] = {
	    {"/* c */ EXPLAIN ANALYZE DELETE FROM b.main.m WHERE id = 3;", "", explain_analyze},
	    {"EXPLAIN /* c */ ANALYZE UPDATE b.main.m SET name = 'x';", "", explain_analyze},
	    {"-- c\nEXPLAIN -- d\nANALYZE MERGE INTO b.main.m USING (SELECT 1 AS id) s ON m.id = s.id WHEN MATCHED "
	     "THEN DELETE;",
	     "", explain_analyze},
	    {"EXPLAIN (ANALYZE) DELETE FROM b.main.m WHERE id = 3;", "", explain_analyze},
	    {"PREPARE d AS DELETE FROM b.main.m WHERE id = $1;\n/* c */ EXPLAIN ANALYZE EXECUTE d(3);", "",
	     explain_analyze},
	    {SERVER_MODE + "EXPLAIN (ANALYZE) INSERT INTO b.main.m VALUES (100, 'x');", "",
	     "reached the plugin's local write path"},
	    {SERVER_MODE + "/* c */ EXPLAIN ANALYZE INSERT INTO b.main.m VALUES (100, 'x');", "",
	     "reached the plugin's local write path"},
	    {"PREPARE i AS INSERT INTO b.main.m VALUES (100, 'x');\n" + SERVER_MODE + "/* c */ EXECUTE i;", "",
	     "its submitted text describes rather than runs the statement"},
	    // What runs still runs: the prepared statement's own text is sent, never EXECUTE.
	    {"PREPARE d AS DELETE FROM b.main.m WHERE id = $1;\n/* c */ EXECUTE d(1);", "1\n", "DELETE FROM c.main.m", 1},
	    {"PREPARE d AS DELETE FROM b.main.m WHERE id = $1;\n-- c\n EXECUTE /* d */ d(2);", "1\n",
	     "DELETE FROM c.main.m", 1},
	    {SERVER_MODE + "/* c */ SELECT count(*) FROM b.main.m;", "8\n",
	     "\n/* c */ SELECT count(*) FROM c.main.m\n)", 1},
	};
	for (auto &c : cases) {
		RunTextCase(server, c);
	}
	for (auto &text : server.SentStatementTexts()) {
		EXPECT_FALSE(Contains(text, "EXECUTE") || Contains(text, "EXPLAIN")) << text;
	}
	// Ids 3 to 10 make 8 rows. A refused DELETE of id 3 that ran after all would give 7, and an
	// INSERT of id 100 that ran would give 9.
	EXPECT_EQ(Query(server, "SELECT count(*) FROM b.main.m WHERE id >= 3;"), "8\n") << "nothing refused was run";
}

// The order of the cases matters: both plain counts expect 10 and so must come before the INSERT
// of id 77 and the DELETE of id 5.
TEST(ServerText, ASentTextMeansWhatItMeansInThisSession) {
	brevora_fake::FakeServer server(Options());
	// Shared by the INSERT and the DELETE under a changed collation. A write cannot be split into
	// a remote scan and a local comparison as the SELECT is, so the differing setting refuses it
	// outright.
	const std::string settings = "it runs under session settings that differ from the engine's defaults "
	                             "(default_collation), and the server would run its text under its own";
	// Variables are expected as a literal inside a CAST to their own type, so the server sees both
	// the value and the type; an unset one becomes a bare NULL. A MAP has no such exact spelling
	// and the statement is refused. The cases with trailing comments expect the closing
	// parenthesis on a new line right after the table name, so neither the semicolon nor the note
	// may be left in the wrapped text.
	TextCase cases[] = {
	    {SERVER_MODE + "SET VARIABLE v = 2;\nSELECT count(*) FROM b.main.m WHERE id = getvariable('v');", "1\n",
	     "WHERE id = CAST(2 AS INTEGER)", 1},
	    {SERVER_MODE + "SET VARIABLE v = 'Name 3';\nSELECT id FROM b.main.m WHERE name = GetVariable ( 'v' );", "3\n",
	     "WHERE name = CAST('Name 3' AS VARCHAR)", 1},
	    {SERVER_MODE + "SELECT count(*) FROM b.main.m WHERE id = coalesce(getvariable('unset'), 3);", "1\n",
	     "WHERE id = coalesce(NULL, 3)", 1},
	    // A setting the server would not share sends the scan alone; the collation applies here.
	    {SERVER_MODE + "SET default_collation = 'nocase';\nSELECT id FROM b.main.m WHERE name = 'NAME 4';", "4\n",
	     "SELECT ", 1},
	    {SERVER_MODE + "SELECT count(*) FROM b.main.m; -- note", "10\n", "FROM c.main.m\n)", 1},
	    {SERVER_MODE + "SELECT count(*) FROM b.main.m /* a */ ; /* b */", "10\n", "FROM c.main.m\n)", 1},
	    {SERVER_MODE + "SET VARIABLE v = 77;\nINSERT INTO b.main.m SELECT getvariable('v'), 'n';", "1\n",
	     "SELECT CAST(77 AS INTEGER), 'n'", 1},
	    {SERVER_MODE + "SET default_collation = 'nocase';\nINSERT INTO b.main.m VALUES (78, 'x');", "", settings},
	    {"SET VARIABLE v = 5;\nDELETE FROM b.main.m WHERE id = getvariable('v');", "1\n",
	     "WHERE id = CAST(5 AS INTEGER)", 1},
	    {"SET default_collation = 'nocase';\nDELETE FROM b.main.m WHERE name = 'NAME 6';", "", settings},
	    {"SET VARIABLE v = MAP {'k': 6};\nDELETE FROM b.main.m WHERE id = getvariable('v')['k'];", "",
	     "it reads the session variable \"v\", whose MAP(VARCHAR, INTEGER) value cannot be written into its text "
	     "exactly"},
	};
	for (auto &c : cases) {
		RunTextCase(server, c);
	}
	// Of the four ids, 5 was deleted through the variable and 77 inserted through it. Id 6
	// survives because both DELETEs aimed at it were refused, and 78 is missing because its INSERT
	// was.
	EXPECT_EQ(Query(server, "SELECT list(id ORDER BY id) FROM b.main.m WHERE id IN (5, 6, 77, 78);"), "[6, 77]\n");
	// The scan sent under the differing collation carries no condition on name.
	server.ClearJournal();
	// The table above can only ask that a text contains something, so this second run checks for
	// what must be absent. The stored value is 'Name 4': compared on the server without nocase,
	// 'NAME 4' would not match and the row would be lost.
	Query(server, SERVER_MODE + "SET default_collation = 'nocase';\nSELECT id FROM b.main.m WHERE name = 'NAME 4';");
	for (auto &text : server.SentStatementTexts()) {
		EXPECT_FALSE(Contains(text, "NAME 4")) << text;
	}
}

// A fresh server for each round keeps the INSERT from adding its three rows twice, which would
// break the count of 1 and the list [10, 11]. Reads of p are sent without SERVER_MODE, so the NUL
// has to survive in comparisons as well as in inserted values. The length shows a cut: 'a', NUL
// and 'b' give 3, while a text ending at the NUL would give 1.
TEST(ServerText, ATextHoldingNulReachesTheServerExactly) {
	for (bool query_parameters : {false, true}) {
		SCOPED_TRACE(query_parameters ? "with QUERY_PARAMETERS" : "without QUERY_PARAMETERS");
		brevora_fake::FakeServer server(Options());
		UsePolicy(server, query_parameters);
		TextCase cases[] = {
		    {"INSERT INTO b.main.p VALUES (9, 'a' || chr(0) || 'b'), (10, chr(0)), (11, 'c' || chr(0));", "3\n", "",
		     1},
		    {"SELECT id, length(label), label = 'a' || chr(0) || 'b' FROM b.main.p WHERE id = 9;", "9|3|true\n", "",
		     1},
		    {"SELECT list(id ORDER BY id) FROM b.main.p WHERE label IN (chr(0), 'c' || chr(0));", "[10, 11]\n", "",
		     1},
		    {"SELECT count(*) FROM b.main.p WHERE label = 'a' || chr(0) || 'b';", "1\n", "", 1},
		};
		for (auto &c : cases) {
			RunTextCase(server, c);
		}
	}
}

// The name wc can stand for the catalog, an alias, a common table expression or the struct column,
// and only the first may become c. In wc.s.wc.f the leading wc is the catalog and the third part
// the column, so the server must get c.s.wc.f.
TEST(ServerText, OnlyCatalogQualifiersOfTableReferencesAreRenamed) {
	brevora_fake::FakeServer server(Options());
	// Later cases build on earlier ones. Deleting id 3 removes f = 30, which is why each maximum
	// is 20. The UPDATE then turns id 2 into 20 + 100 = 120, and the last DELETE finds exactly
	// that row by comparing id with f + 100.
	TextCase cases[] = {
	    {"UPDATE wc.\"Main Schema\".\"T\" AS wc SET v = wc.v + 1;", "1\n",
	     "UPDATE c.\"Main Schema\".\"T\" AS wc SET v = wc.v + 1", 1},
	    {"DELETE FROM wc.main.s AS wc WHERE wc.id = 3;", "1\n", "DELETE FROM c.main.s AS wc WHERE wc.id = 3", 1},
	    {SERVER_MODE + "SELECT max(wc.f) FROM wc.main.s;", "20\n", "SELECT max(wc.f) FROM c.main.s", 1},
	    {SERVER_MODE + "SELECT max(x.wc.f) FROM \"wc\".main.s AS x;", "20\n", "FROM c.main.s AS x", 1},
	    {SERVER_MODE + "SELECT max(wc.s.wc.f) FROM wc.main.s;", "20\n", "SELECT max(c.s.wc.f) FROM c.main.s", 1},
	    // An alias or a common table expression named like the catalog binds its own columns only.
	    {SERVER_MODE + "SELECT max(wc.wc.f) FROM wc.main.s AS wc;", "20\n", "SELECT max(wc.wc.f) FROM c.main.s AS wc",
	     1},
	    {SERVER_MODE + "SELECT max(wc.wc.f) FROM wc.main.s wc;", "20\n", "SELECT max(wc.wc.f) FROM c.main.s wc", 1},
	    {SERVER_MODE + "WITH wc AS (SELECT * FROM wc.main.s) SELECT max(wc.wc.f) FROM wc;", "20\n",
	     "WITH wc AS (SELECT * FROM c.main.s) SELECT max(wc.wc.f) FROM wc", 1},
	    {SERVER_MODE + "SELECT x FROM (WITH wc AS (SELECT * FROM wc.main.s) SELECT max(wc.wc.f) AS x FROM wc) t;",
	     "20\n", "(WITH wc AS (SELECT * FROM c.main.s) SELECT max(wc.wc.f) AS x FROM wc) t", 1},
	    {"UPDATE wc.main.s AS wc SET id = wc.wc.f + 100 WHERE wc.id = 2;", "1\n",
	     "UPDATE c.main.s AS wc SET id = wc.wc.f + 100 WHERE wc.id = 2", 1},
	    {"DELETE FROM wc.main.s AS wc WHERE wc.id = wc.wc.f + 100;", "1\n",
	     "DELETE FROM c.main.s AS wc WHERE wc.id = wc.wc.f + 100", 1},
	};
	// RunTextCase does not fit here, since its prelude attaches the catalog as b and these cases
	// need it attached as wc.
	for (auto &c : cases) {
		SCOPED_TRACE(c.statements);
		server.ClearJournal();
		auto result = RunSql(server.CreateSecretSql("s") + server.AttachSql("s", "wc", "c") + "SET ca_cert_file = '" +
		                         server.CaBundle() + "';\n" + c.statements + "\n",
		                     {"-counts"});
		ExpectClean(result, server);
		ASSERT_EQ(result.exit_code, 0) << result.err;
		EXPECT_EQ(Rows(result.out), c.rows);
		auto texts = server.SentStatementTexts();
		// Fatal on a mismatch, because the next line reads the first text.
		ASSERT_EQ(texts.size(), c.sent);
		EXPECT_TRUE(Contains(texts[0], c.expected)) << texts[0];
	}
}

TEST(ServerText, ATokenEchoedByTheServerOrTheStoreIsNeverPrinted) {
	brevora_fake::FakeServer server(Options());
	const auto &token = server.Token();
	std::string percent, unicode;
	for (unsigned char c : token) {
		char hex[8];
		snprintf(hex, sizeof(hex), "%%%02X", c);
		percent += hex;
		snprintf(hex, sizeof(hex), "\\u%04x", c);
		unicode += hex;
	}
	// The expected messages keep the text around the token, as in q=REDACTED&x=1, so masking the
	// whole body would not pass. One case answers with status 200 and puts the token where a
	// result value belongs, which leads to an error other than that of a failed request.
	struct Case {
		brevora_fake::FaultSpec fault;
		std::string statements;
		std::string message;
	} cases[] = {
	    {{.method = "POST", .path = "/queries/run", .status = 500, .body = "token=" + token},
	     SERVER_MODE + "SELECT count(*) FROM b.main.m;", "token=REDACTED"},
	    {{.method = "POST", .path = "/queries/run", .status = 500, .body = "{\"detail\":\"" + unicode + "\"}"},
	     "DELETE FROM b.main.m WHERE id = 1;", "REDACTED"},
	    {{.method = "POST", .path = "/queries/run", .status = 400, .body = "q=" + percent + "&x=1"},
	     "DELETE FROM b.main.m WHERE id = 1;", "q=REDACTED&x=1"},
	    {{.method = "POST", .path = "/queries/run", .status = 200, .body = "{\"_bv_0\": \"" + token + "\"}\n"},
	     SERVER_MODE + "SELECT count(*) FROM b.main.m;", "REDACTED"},
	    {{.method = "PUT", .path = "/storage/", .prefix = true, .status = 403, .body = "<Error>" + token + "</Error>"},
	     "INSERT INTO b.main.m VALUES (50, 'x');", "<Error>REDACTED</Error>"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.statements + " answered " + c.fault.body);
		// Drops a fault that the previous case may have left unused, which could otherwise answer
		// this case's request.
		server.ClearFaults();
		server.AddFault(c.fault);
		// History grows over the whole test, so the size taken here marks where this case's
		// entries begin.
		auto before = server.History().size();
		auto result = RunSql(Prelude(server) + c.statements + "\n");
		EXPECT_NE(result.exit_code, 0);
		EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
		ExpectClean(result, server);
		// ExpectClean knows only the plain token, so the two encoded spellings are looked for
		// separately.
		EXPECT_FALSE(Contains(result.err, percent) || Contains(result.err, unicode)) << result.err;
		auto history = server.History();
		for (size_t i = before; i < history.size(); i++) {
			EXPECT_FALSE(Contains(history[i].dump(), token)) << history[i].dump();
		}
	}
}

//! Groups of the generated echo forms, each sent as one answer body (a run of the host per form
//! would make the table slow), and the body cut inside the token at the 64 KiB an error body is
//! kept to, alone.
std::vector<std::pair<std::string, std::string>> EchoedBodies(const std::string &token) {
	const size_t per_body = 20;
	auto forms = brevora_echo_test::EchoForms(token);
	std::vector<std::pair<std::string, std::string>> bodies;
	// Steps through the forms 20 at a time, with the inner bound clamped to the end: 45 forms
	// would give bodies of 20, 20 and 5. The names collected alongside become the trace message,
	// which tells a failing group apart.
	for (size_t i = 0; i < forms.size(); i += per_body) {
		std::string names, body = "{\"detail\": \"token";
		for (size_t k = i; k < std::min(forms.size(), i + per_body); k++) {
			names += forms[k].name + "; ";
			body += " " + forms[k].text + " |";
		}
		bodies.emplace_back(names, body + " rejected\"}");
	}
	// Fills the body so that the 65536-byte limit falls in the middle of the token. With a token
	// of 40 characters there are 65516 dots, and just the first 20 characters of the token fit
	// before the cut.
	bodies.emplace_back("cut at the body's limit", std::string(65536 - token.size() / 2, '.') + token);
	return bodies;
}

// Each road is a different request whose error answer could reach the user or the query history,
// and each is tried with every body.
TEST(ServerText, ATokenEchoedInPiecesOrAnotherCaseIsNeverPrintedOnAnyRoad) {
	brevora_fake::FakeServer server(Options());
	const auto &token = server.Token();
	auto table = TablePath(server, "c", "main", "m");
	// The faults carry no body here, as the loop fills it in. The roads with a count of 100 keep
	// failing when the request is made more than once, so a repeat does not get a good answer.
	struct Road {
		const char *name;
		brevora_fake::FaultSpec fault;
		std::string statements;
		//! Whether the error quotes the answer's body (a refused read from storage names only its status).
		bool quotes_body = true;
	} roads[] = {
	    {"a statement run on the server", {.method = "POST", .path = "/queries/run", .status = 500},
	     SERVER_MODE + "SELECT count(*) FROM b.main.m;"},
	    {"a write run on the server", {.method = "POST", .path = "/queries/run", .status = 400},
	     "DELETE FROM b.main.m WHERE id = 1;"},
	    {"a table created", {.method = "POST", .path = "/federation/catalogs/", .prefix = true, .status = 500},
	     "CREATE TABLE b.main.fresh (i INTEGER);"},
	    {"data files signed", {.method = "POST", .path = table + "/sign-files", .status = 500, .count = 100},
	     "SELECT sum(length(name)) FROM b.main.m;"},
	    {"a data file read from storage",
	     {.method = "GET", .path = "/storage/", .prefix = true, .status = 403, .count = 100},
	     "SELECT sum(length(name)) FROM b.main.m;", false},
	    {"a data file written to storage", {.method = "PUT", .path = "/storage/", .prefix = true, .status = 403},
	     "INSERT INTO b.main.m VALUES (50, 'x');"},
	    {"a write committed", {.method = "POST", .path = table + "/commit", .status = 400, .count = 100},
	     "INSERT INTO b.main.m VALUES (51, 'x');"},
	};
	auto bodies = EchoedBodies(token);
	size_t entries_checked = 0;
	for (auto &road : roads) {
		for (auto &body : bodies) {
			SCOPED_TRACE(std::string(road.name) + ", token " + body.first);
			server.ClearFaults();
			// Works on a copy, so the road's own fault stays without a body for the next round.
			auto fault = road.fault;
			fault.body = body.second;
			server.AddFault(fault);
			auto before = server.History().size();
			auto result = RunSql(Prelude(server) + road.statements + "\n");
			EXPECT_NE(result.exit_code, 0);
			// Compared for equality, so the check works both ways: a quoted body must show the
			// mask, and the storage read must not show one, since its error is to name only the
			// status.
			EXPECT_EQ(Contains(result.err, "REDACTED"), road.quotes_body) << result.err;
			EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
			// A plain search for the token would miss it when split or written in another case,
			// hence the wider test on both the output and the history.
			EXPECT_FALSE(brevora_echo_test::Leaks(result.out + result.err, token)) << result.out << result.err;
			auto history = server.History();
			for (size_t i = before; i < history.size(); i++) {
				EXPECT_FALSE(brevora_echo_test::Leaks(history[i].dump(), token)) << history[i].dump();
				entries_checked++;
			}
		}
	}
	// Without any entry the inner loop would check nothing and still pass.
	EXPECT_GT(entries_checked, 0u) << "failed statements leave history entries to check";
}

} // namespace
