// ATTACH of the fake server's sample catalog through the SQL host: what the listings show, what
// they cost in requests, and a token change reaching the attached catalog.
#include "support/fake_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;

namespace {

// One host run creates the secret, attaches the catalog as b and reads each listing, and the
// expected text follows the order of the statements. The final 7 ties the listings together: 1
// table in finance and 4 in main make 5, and the two views, customer_orders and big_orders, bring
// information_schema.tables to 7. Adding a table or view to the sample catalog therefore changes
// more than one of these rows.
TEST(AttachFakeServer, SampleCatalogShowsSchemasTablesColumnsAndViews) {
	brevora_fake::FakeServer server;
	auto result = RunSql(server.CreateSecretSql("s") + server.AttachSql("s", "b") +
	                     "SELECT schema_name, count(*) FROM duckdb_tables() WHERE database_name = 'b' GROUP BY ALL "
	                     "ORDER BY ALL;\n"
	                     "SELECT schema_name, view_name FROM duckdb_views() WHERE database_name = 'b' ORDER BY ALL;\n"
	                     "SELECT comment FROM duckdb_tables() WHERE database_name = 'b' AND table_name = 'customers';\n"
	                     "SELECT column_name, data_type, comment FROM duckdb_columns() WHERE database_name = 'b' AND "
	                     "table_name = 'customers' ORDER BY column_index;\n"
	                     "SELECT count(*) FROM information_schema.tables WHERE table_catalog = 'b';\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "finance|1\n"
	                      "main|4\n"
	                      "finance|customer_orders\n"
	                      "main|big_orders\n"
	                      "People who bought something\n"
	                      "id|INTEGER|Customer number\n"
	                      "name|VARCHAR|NULL\n"
	                      "country|VARCHAR|NULL\n"
	                      "signed_up|DATE|NULL\n"
	                      "7\n");
	// The two streams are joined so that one check covers both: the token that went in with CREATE
	// SECRET must not come back as a row, a message or a warning.
	EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
}

// The SQL `./dev server` prints for pasting, and the test support's, work as written over HTTPS and
// over plain http (which the secret must accept the risk of).
TEST(AttachFakeServer, PrintedAndTestSecretsWorkOverHttpsAndPlainHttp) {
	for (bool https : {true, false}) {
		brevora_fake::ServerOptions options;
		options.https = https;
		options.usage = true;
		brevora_fake::FakeServer server(options);
		// The run below has only this text in front of the read, so the text must also attach the
		// catalog under the name b.
		ASSERT_TRUE(Contains(server.UsageSql(), "CREATE SECRET")) << server.UsageSql();
		// Count and sum together pin the rows that were read: 5 customers whose ids add up to 15
		// give 5|15 on both paths.
		const std::string read = "SELECT count(*), sum(id) FROM b.main.customers;\n";
		auto printed = RunSql(server.UsageSql() + read);
		ASSERT_EQ(printed.exit_code, 0) << (https ? "https" : "http") << "\n" << printed.err;
		// Only the last line is compared, so output from the pasted statements ahead of the read
		// does not matter.
		EXPECT_EQ(Lines(printed.out).back(), "5|15") << printed.out;
		// The data files are read through the https file system, which trusts its own setting.
		auto data_ca = https ? "SET ca_cert_file = '" + server.CaBundle() + "';\n" : std::string();
		// The setting has to come before the read, which is the statement that opens the data
		// files. Over plain http data_ca is empty and the run is just secret, attach and read.
		auto support = RunSql(server.CreateSecretSql("s") + server.AttachSql("s", "b") + data_ca + read);
		ASSERT_EQ(support.exit_code, 0) << (https ? "https" : "http") << "\n" << support.err;
		EXPECT_EQ(Rows(support.out), "5|15\n");
	}
}

// The journal is counted after all three statements have run in one process, so a listing fetched
// again by a later statement would show up as 2 instead of 1.
TEST(AttachFakeServer, ListingsCostOneRequestEach) {
	brevora_fake::FakeServer server;
	auto catalog = std::to_string(server.CatalogId("sample"));
	auto schema = std::to_string(server.SchemaId("sample", "main"));
	auto result = RunSql(server.CreateSecretSql("s") + server.AttachSql("s", "b") +
	                     "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'b';\n"
	                     "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b' AND schema_name = 'main';\n"
	                     "COMMENT ON TABLE b.main.customers IS 'still people';\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(server.JournalFor("GET", "/federation/catalogs/" + catalog + "/schemas").size(), 1u);
	EXPECT_EQ(server.JournalFor("GET", "/federation/catalogs/" + catalog + "/schemas/" + schema + "/tables").size(),
	          1u)
	    << "looking up a listed table costs no request";
	// The path ends in the table's id, not its name, so this also shows that COMMENT ON resolved
	// customers to the right table before sending its single change.
	EXPECT_EQ(server.JournalFor("PATCH", "/federation/catalogs/" + catalog + "/schemas/" + schema + "/tables/" +
	                                         std::to_string(server.TableId("sample", "main", "customers")))
	              .size(),
	          1u);
}

// Returns copies of the journalled requests other than GET, in the order the journal holds them,
// so callers can compare them by position. A POST to /queries/run counts as a change too, so an
// empty result means that nothing was written and nothing was handed to the server to execute.
std::vector<brevora_fake::JournalEntry> Changes(brevora_fake::FakeServer &server) {
	std::vector<brevora_fake::JournalEntry> changes;
	for (auto &entry : server.JournalWithoutHistory()) {
		if (entry.method != "GET") {
			changes.push_back(entry);
		}
	}
	return changes;
}

// The first run replaces and then drops a schema and compares the changes one by one. The second
// run shows that a drop without CASCADE is refused when the schema holds nothing but a view.
TEST(AttachFakeServer, SchemasAreReplacedAndDroppedWithTheirContents) {
	brevora_fake::FakeServer server;
	auto schemas = "/federation/catalogs/" + std::to_string(server.CatalogId("sample")) + "/schemas";
	// Read before the run, because CREATE OR REPLACE deletes this schema and the name then belongs
	// to a new one with a different id.
	auto finance = server.SchemaId("sample", "finance");
	auto result = RunSql(server.CreateSecretSql("s") + server.AttachSql("s", "b") +
	                     "CREATE SCHEMA IF NOT EXISTS b.finance;\n"
	                     "CREATE OR REPLACE SCHEMA b.finance;\n"
	                     "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b' AND schema_name = 'finance';\n"
	                     "CREATE VIEW b.finance.v AS SELECT 1 AS one;\n"
	                     "DROP SCHEMA b.finance CASCADE;\n"
	                     "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'b' AND schema_name = 'finance';\n"
	                     "SELECT count(*) FROM duckdb_views() WHERE database_name = 'b' AND view_name = 'v';\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "0\n0\n0\n") << "the replaced schema starts empty";
	auto changes = Changes(server);
	// This must stop the test on a mismatch, since the lines below index the vector. The four are
	// the DELETE and POST of the replacement, the POST of the view and the DELETE of the final
	// drop.
	ASSERT_EQ(changes.size(), 4u) << "IF NOT EXISTS of an existing schema sends nothing";
	EXPECT_EQ(changes[0].method, "DELETE");
	EXPECT_EQ(changes[0].path, schemas + "/" + std::to_string(finance));
	EXPECT_EQ(changes[1].method, "POST");
	EXPECT_EQ(changes[1].path, schemas);
	EXPECT_EQ(changes[1].body, R"({"name":"finance"})");
	EXPECT_EQ(changes[2].method, "POST");
	EXPECT_TRUE(Contains(changes[2].body, R"("sql":"SELECT 1 AS one")")) << changes[2].body;
	EXPECT_EQ(changes[3].method, "DELETE");
	// The new schema's id is not known to the test, so only the start of the path is compared;
	// rfind with position 0 matches at the beginning or not at all.
	EXPECT_EQ(changes[3].path.rfind(schemas + "/", 0), 0u) << changes[3].path;
	EXPECT_NE(changes[3].path, changes[0].path) << "the new schema is the one dropped";
	EXPECT_EQ(server.State().dump().find("\"finance\""), std::string::npos) << "gone on the server";

	// Leaves only the second run's requests in the journal for the DELETE check at the end.
	server.ClearJournal();
	auto refused = RunSql(server.CreateSecretSql("s") + server.AttachSql("s", "b") +
	                      "CREATE SCHEMA b.only_views;\n"
	                      "CREATE VIEW b.only_views.v AS SELECT 1 AS one;\n"
	                      "DROP SCHEMA b.only_views;\n");
	EXPECT_EQ(refused.exit_code, 1);
	EXPECT_TRUE(Contains(refused.err, "Cannot drop schema \"only_views\" because it is not empty. Use DROP SCHEMA "
	                                  "\"only_views\" CASCADE to drop the schema and all its tables."))
	    << refused.err;
	// The id can still be looked up because the schema survives the refused drop. No DELETE for it
	// means the refusal was decided in the host, not by the server.
	EXPECT_TRUE(server.JournalFor("DELETE", schemas + "/" + std::to_string(server.SchemaId("sample", "only_views")))
	                .empty());
}

// The server answers each schema DELETE here with 404. With IF EXISTS that counts as success and
// the schema leaves the listing; without it, the same answer is an error.
TEST(AttachFakeServer, SchemaLookupsAndDropsFollowTheServer) {
	brevora_fake::FakeServer server;
	auto schemas = "/federation/catalogs/" + std::to_string(server.CatalogId("sample")) + "/schemas";
	auto finance = schemas + "/" + std::to_string(server.SchemaId("sample", "finance"));
	brevora_fake::FaultSpec gone;
	gone.method = "DELETE";
	gone.path = schemas + "/";
	// A prefix is needed because the fault must also hit the schema later, whose id does not exist
	// until the run creates it.
	gone.prefix = true;
	gone.status = 404;
	gone.body = R"({"code":"SCHEMA_NOT_FOUND","message":"no such schema"})";
	// One for finance and one for later. The drop of ghost uses up neither, as an unknown name has
	// no id to send a DELETE for.
	gone.count = 2;
	server.AddFault(gone);
	auto result = RunSql(server.CreateSecretSql("s") + server.AttachSql("s", "b") +
	                     "SELECT path, type FROM duckdb_databases() WHERE database_name = 'b';\n"
	                     "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'b';\n"
	                     "DROP SCHEMA IF EXISTS b.ghost;\n"
	                     "DROP SCHEMA IF EXISTS b.finance CASCADE;\n"
	                     "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'b' AND schema_name = 'finance';\n"
	                     "CREATE SCHEMA b.later;\n"
	                     "DROP SCHEMA b.later;\n");
	// The failing statement is the last one, so the rows of the statements before it are still
	// there to compare.
	EXPECT_EQ(result.exit_code, 1);
	EXPECT_EQ(Rows(result.out), "brevora:s|brevora\n2\n0\n");
	EXPECT_EQ(server.JournalFor("GET", schemas).size(), 2u) << "the listing, then one more for the unknown name";
	EXPECT_EQ(server.JournalFor("DELETE", finance).size(), 1u);
	EXPECT_TRUE(Contains(result.err, "Schema \"later\" not found on the brevora server")) << result.err;
}

// With local execution disabled, a write has to go to the server as a query. The test covers the
// routed writes, then the two EXPLAIN forms, which are not routed.
TEST(AttachFakeServer, WritesRunOnTheServerWhenTheCatalogMustExecuteThere) {
	brevora_fake::FakeServer server;
	const std::string server_only = "SET brevora_disable_local_execution = true;\n";
	for (auto statement : {"INSERT INTO b.main.customers (id) VALUES (1);", "CREATE TABLE b.main.copied AS SELECT 1 AS x;"}) {
		// Cleared for each statement, so that the count of 1 below belongs to that statement
		// alone.
		server.ClearJournal();
		auto result = RunSql(server.CreateSecretSql("s") + server.AttachSql("s", "b") + server_only + statement + "\n");
		EXPECT_EQ(result.exit_code, 0) << statement << "\n" << result.err;
		EXPECT_EQ(server.JournalFor("POST", "/queries/run").size(), 1u) << statement;
	}
	// EXPLAIN ANALYZE runs a plan the routing does not replace: the local write path refuses it.
	server.ClearJournal();
	auto analyzed = RunSql(server.CreateSecretSql("s") + server.AttachSql("s", "b") + server_only +
	                       "EXPLAIN ANALYZE INSERT INTO b.main.customers (id) VALUES (1);\n");
	EXPECT_EQ(analyzed.exit_code, 1);
	EXPECT_TRUE(Contains(analyzed.err, "reached the plugin's local write path, which routing never saw")) << analyzed.err;
	EXPECT_TRUE(Changes(server).empty());
	// A plain EXPLAIN may show the plan: it passes the guard and writes nothing.
	server.ClearJournal();
	// The lower-case keyword matters: a guard that looked for upper-case EXPLAIN in the statement
	// text would refuse this one.
	auto explained = RunSql(server.CreateSecretSql("s") + server.AttachSql("s", "b") + server_only +
	                        "explain INSERT INTO b.main.customers (id) VALUES (1);\n");
	EXPECT_EQ(explained.exit_code, 0) << explained.err;
	EXPECT_TRUE(Contains(explained.out, "BREVORA_INSERT")) << explained.out;
	EXPECT_TRUE(Changes(server).empty());
}

TEST(AttachFakeServer, ReplacedSecretTokenIsUsedWithoutDetach) {
	brevora_fake::ServerOptions options;
	// The server accepts both tokens, and CreateSecretSql writes the first, which is why the text
	// to replace below is tokens[0].
	options.tokens = {brevora_fake::UniqueToken("first"), brevora_fake::UniqueToken("second")};
	brevora_fake::FakeServer server(options);
	auto second_secret = server.CreateSecretSql("s");
	second_secret.replace(second_secret.find(options.tokens[0]), options.tokens[0].size(), options.tokens[1]);
	// Relies on the statement starting with exactly CREATE SECRET, since the replacement is made
	// at position 0. OR REPLACE is needed because s already exists when this runs.
	second_secret.replace(0, std::string("CREATE SECRET").size(), "CREATE OR REPLACE SECRET");
	// The replacement sits between two listings. The table listing still needs requests of its
	// own, so the journal begins under the first token and ends under the second.
	auto result = RunSql(server.CreateSecretSql("s") + server.AttachSql("s", "b") +
	                     "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'b';\n" + second_secret +
	                     "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b';\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	auto journal = server.Journal();
	ASSERT_FALSE(journal.empty());
	EXPECT_EQ(journal.back().Header("Authorization"), "Bearer " + options.tokens[1]);
	EXPECT_EQ(journal.front().Header("Authorization"), "Bearer " + options.tokens[0]);
}

} // namespace

namespace {

// A token pasted with a line break would add header lines to every request: it is refused at
// CREATE SECRET, without showing it, and nothing reaches the server.
TEST(AttachFakeServer, TokenWithLineBreaksIsRefusedBeforeAnyRequest) {
	brevora_fake::FakeServer server;
	// The double backslashes leave the escapes as plain text in the SQL; the E'' literal built
	// below is what turns them into real control characters.
	for (auto suffix : {"\\r\\nX-Injected: yes", "\\n"}) {
		SCOPED_TRACE(suffix);
		server.ClearJournal();
		auto sql = server.CreateSecretSql("s");
		auto token_at = sql.find("'" + server.Token() + "'");
		ASSERT_NE(token_at, std::string::npos);
		// The 2 covers the quotes around the token, which the search included, so the whole
		// literal is swapped for an escape string.
		sql.replace(token_at, server.Token().size() + 2, "E'" + server.Token() + suffix + "'");
		auto result = RunSql(sql + server.AttachSql("s", "b") + "SELECT count(*) FROM b.main.customers;\n");
		EXPECT_EQ(result.exit_code, 1);
		EXPECT_TRUE(Contains(result.err, "CREATE SECRET (TYPE brevora): TOKEN contains a control character"))
		    << result.err;
		EXPECT_FALSE(Contains(result.err, server.Token())) << result.err;
		// ATTACH and the SELECT follow the refused statement in the same input, so this also shows
		// that neither of them got as far as a request.
		EXPECT_TRUE(server.Journal().empty());
	}
}

} // namespace
