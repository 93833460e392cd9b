// ATTACH of a server catalog through the SQL host against the fake server: secret choice and
// refusals, listings, schema changes, tables created by other clients, secret changes on an
// attached catalog and the request budget of listings.
#include "support/fake_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using brevora_fake::FakeServer;
using brevora_fake::Json;

namespace {

// OR REPLACE lets one script create the same secret again with another token. The extra text goes
// in just before the closing parenthesis, so it has to bring its own leading comma.
std::string SecretSql(const FakeServer &server, const std::string &name, const std::string &token,
                      const std::string &extra = "") {
	return "CREATE OR REPLACE SECRET " + name + " (TYPE brevora, ENDPOINT '" + server.Endpoint() + "', TOKEN '" +
	       token + "', CA_BUNDLE '" + server.CaBundle() + "'" + extra + ");\n";
}

// Every attached catalog gets the alias b, which the queries below rely on. Options follow TYPE
// brevora directly, so they start with a comma, as in ", CATALOG 'Other'".
std::string AttachSql(const std::string &path, const std::string &options = "") {
	return "ATTACH '" + path + "' AS b (TYPE brevora" + options + ");\n";
}

std::string HostPort(const FakeServer &server) {
	return server.Endpoint().substr(std::string("https://").size());
}

// Request paths use the server's numeric ids, not names, so the id is looked up to build the path
// expected in the journal.
std::string SchemasPath(FakeServer &server, const std::string &catalog = "sample") {
	return "/federation/catalogs/" + std::to_string(server.CatalogId(catalog)) + "/schemas";
}

std::string TablesPath(FakeServer &server, const std::string &catalog, const std::string &schema) {
	return SchemasPath(server, catalog) + "/" + std::to_string(server.SchemaId(catalog, schema)) + "/tables";
}

// Builds a fixture such as {"catalogs":[{"name":"first"}]}. Starting from an explicit array makes
// an empty list of names come out as "catalogs":[], which the zero-catalogs case needs.
brevora_fake::ServerOptions WithCatalogs(const std::vector<std::string> &names) {
	Json catalogs = Json::array();
	for (auto &name : names) {
		catalogs.push_back({{"name", name}});
	}
	brevora_fake::ServerOptions options;
	options.fixture_json = Json({{"catalogs", catalogs}}).dump();
	return options;
}

// Keeps the requests that are not GET, in journal order, so tests can match them one by one with
// the statements that caused them.
std::vector<brevora_fake::JournalEntry> Changes(FakeServer &server) {
	std::vector<brevora_fake::JournalEntry> changes;
	for (auto &entry : server.JournalWithoutHistory()) {
		if (entry.method != "GET") {
			changes.push_back(entry);
		}
	}
	return changes;
}

TEST(AttachCatalog, BySecretNameAsksPolicyIdentityAndCatalogsInOrder) {
	FakeServer server;
	auto result = RunSql(server.CreateSecretSql("s") + AttachSql("brevora:s") +
	                     "SELECT table_type, table_name FROM information_schema.tables WHERE table_catalog = 'b' "
	                     "AND table_schema = 'main' ORDER BY ALL;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	// ORDER BY ALL sorts by type first and then by name, so the view comes last although
	// "big_orders" would be first by name.
	EXPECT_EQ(Rows(result.out), "BASE TABLE|customers\n"
	                            "BASE TABLE|events\n"
	                            "BASE TABLE|inventory\n"
	                            "BASE TABLE|orders\n"
	                            "VIEW|big_orders\n");
	auto journal = server.Journal();
	// The size is asserted, not just expected, because the next lines index the first three
	// entries.
	ASSERT_GE(journal.size(), 3u);
	EXPECT_EQ(journal[0].path, "/federation/policy");
	EXPECT_EQ(journal[1].path, "/auth/me/identity");
	EXPECT_EQ(journal[2].path, "/federation/catalogs");
	for (auto &entry : journal) {
		// The token has to be on every request, including the first one for the policy.
		EXPECT_EQ(entry.Header("Authorization"), "Bearer " + server.Token()) << entry.path;
	}
}

// The path names a host and port instead of a secret, and its trailing slash must not prevent the
// match with the secret's endpoint.
TEST(AttachCatalog, ByEndpointChoosesTheOneMatchingSecret) {
	FakeServer server;
	auto result = RunSql(server.CreateSecretSql("s") + AttachSql("brevora://" + HostPort(server) + "/") +
	                     "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b';\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	// Counts base tables in all schemas; views are not included. The previous test finds four in
	// main, so the fifth is in another schema.
	EXPECT_EQ(Rows(result.out), "5\n");
}

// Each case runs its setup and then an ATTACH that must fail. The texts are compared as
// substrings, since the host may print more around them.
TEST(AttachCatalog, RefusesWithItsExactTexts) {
	FakeServer server;
	auto endpoint = server.Endpoint();
	auto token = server.Token();
	struct Case {
		std::string setup;
		std::string attach;
		std::string error;
	};
	// The two-secrets case gives both the same endpoint, so neither can be preferred. The host
	// 127.evil.example starts like a loopback address but is a DNS name, so a mere prefix test for
	// "127." would wrongly let it through.
	std::vector<Case> cases = {
	    {"", AttachSql("brevora:nothing"), "ATTACH brevora: no secret named \"nothing\" was found."},
	    {"", AttachSql("brevora://" + HostPort(server)),
	     "ATTACH brevora: no TYPE brevora secret matches endpoint \"" + endpoint +
	         "\". Create one with `CREATE SECRET \xE2\x80\xA6 (TYPE brevora, ENDPOINT '" + endpoint +
	         "', TOKEN '\xE2\x80\xA6')` or pass an explicit `SECRET '<name>'` option."},
	    {SecretSql(server, "one", token) + SecretSql(server, "two", token), AttachSql("brevora://" + HostPort(server)),
	     "ATTACH brevora: 2 TYPE brevora secrets match endpoint \"" + endpoint +
	         "\"; specify which one via the SECRET attach option."},
	    {"", AttachSql("brevora:"),
	     "ATTACH brevora: no secret specified. Use one of:\n"
	     "  ATTACH 'brevora:<secret_name>' AS k (TYPE brevora)\n"
	     "  ATTACH 'brevora://<host>[:<port>]' AS k (TYPE brevora)        -- requires a matching SECRET\n"
	     "  ATTACH '\xE2\x80\xA6' AS k (TYPE brevora, SECRET '<secret_name>')"},
	    {"CREATE SECRET far (TYPE brevora, ENDPOINT 'https://10.0.0.1:9', TOKEN 't', INSECURE true);\n",
	     AttachSql("brevora:far"),
	     "ATTACH brevora: INSECURE=true against a non-loopback endpoint (10.0.0.1) requires also setting "
	     "INSECURE_ACCEPT_RISK=true on the secret. This disables TLS verification and exposes the bearer token to "
	     "network attackers; only enable it for trusted test fixtures."},
	    {"CREATE SECRET far (TYPE brevora, ENDPOINT 'https://127.evil.example:9', TOKEN 't', INSECURE true);\n",
	     AttachSql("brevora:far"), "non-loopback endpoint (127.evil.example)"},
	    {SecretSql(server, "s", token), AttachSql("brevora:s", ", CATALOG 'Other'"),
	     "ATTACH brevora: Brevora catalog \"Other\" not found (or not visible to this principal)."},
	};
	for (auto &c : cases) {
		// One server is shared by all cases, so the journal is emptied to make the check below
		// speak of this case alone.
		server.ClearJournal();
		auto result = RunSql(c.setup + c.attach);
		EXPECT_EQ(result.exit_code, 1) << c.attach;
		EXPECT_TRUE(Contains(result.err, c.error)) << result.err << "\nexpected: " << c.error;
		// Only the unknown-catalog case may contact the server, because it must fetch the catalog
		// list to know that the name is absent. The other refusals depend on the path and the
		// secrets alone and must come before any request.
		if (!Contains(c.error, "catalog \"Other\"")) {
			EXPECT_TRUE(server.Journal().empty()) << "refused before any request: " << c.attach;
		}
	}

	// These refusals depend on how many catalogs the principal sees, with no CATALOG option given:
	// none leaves nothing to attach, and two leave the choice open.
	struct Listing {
		std::vector<std::string> catalogs;
		std::string error;
	};
	const Listing listings[] = {
	    {{}, "ATTACH brevora: this principal has access to zero Brevora catalogs. Nothing to attach."},
	    {{"first", "Other"},
	     "ATTACH brevora: this principal has access to 2 Brevora catalogs; specify which one via the CATALOG attach "
	     "option."},
	};
	for (auto &listing : listings) {
		// The catalogs are part of the server's options, so each listing gets a server of its own.
		FakeServer listed(WithCatalogs(listing.catalogs));
		auto result = RunSql(listed.CreateSecretSql("s") + AttachSql("brevora:s"));
		EXPECT_EQ(result.exit_code, 1);
		EXPECT_TRUE(Contains(result.err, listing.error)) << result.err;
	}

	// The wanted catalog stands between two others, so neither taking the first nor taking the
	// last would pass.
	FakeServer several(WithCatalogs({"first", "Other", "third"}));
	auto chosen = RunSql(several.CreateSecretSql("s") + AttachSql("brevora:s", ", CATALOG 'OTHER'") +
	                     "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'b';\n");
	ASSERT_EQ(chosen.exit_code, 0) << chosen.err;
	// The schema listing carries the id of "Other", so exactly one such request shows which
	// catalog was attached.
	EXPECT_EQ(several.JournalFor("GET", SchemasPath(several, "Other")).size(), 1u) << "chosen ignoring case";
}

// The secret is created while external access is still on, so the refusal can come only from the
// ATTACH itself.
TEST(AttachCatalog, ExternalAccessOffRefusesBeforeReadingSecrets) {
	FakeServer server;
	auto result = RunSql(server.CreateSecretSql("s") + "SET enable_external_access = false;\n" +
	                     AttachSql("brevora:s"));
	EXPECT_EQ(result.exit_code, 1);
	EXPECT_TRUE(Contains(result.err, "Attaching a brevora catalog requires external access. SET "
	                                 "enable_external_access=true to allow it."))
	    << result.err;
	// An empty journal shows that the refusal came before any contact with the server.
	EXPECT_TRUE(server.Journal().empty());
}

// One script takes a schema, a table and a view through their whole life. The queries in between
// check the local view of the catalog, and the journal afterwards checks what was sent.
TEST(AttachCatalog, SchemaChangesSendTheirBodiesAndTheLocalSetsFollow) {
	FakeServer server;
	auto result = RunSql(
	    server.CreateSecretSql("s") + AttachSql("brevora:s") +
	    "CREATE SCHEMA b.fresh;\n"
	    "CREATE TABLE b.fresh.t (a INTEGER, b VARCHAR NOT NULL);\n"
	    "ALTER TABLE b.fresh.t ADD COLUMN c DOUBLE;\n"
	    "ALTER TABLE b.fresh.t DROP COLUMN b;\n"
	    "ALTER TABLE b.fresh.t RENAME TO u;\n"
	    "COMMENT ON TABLE b.fresh.u IS 'the u table';\n"
	    "COMMENT ON COLUMN b.fresh.u.a IS 'the a column';\n"
	    "SELECT table_name, column_name, data_type, comment FROM duckdb_columns() WHERE database_name = 'b' "
	    "AND schema_name = 'fresh' ORDER BY column_index;\n"
	    "SELECT comment FROM duckdb_tables() WHERE database_name = 'b' AND table_name = 'u';\n"
	    "CREATE VIEW b.fresh.v AS SELECT 1 AS one;\n"
	    "SELECT view_name FROM duckdb_views() WHERE database_name = 'b' AND schema_name = 'fresh';\n"
	    "DROP VIEW b.fresh.v;\n"
	    "DROP TABLE b.fresh.u;\n"
	    "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b' AND schema_name = 'fresh';\n"
	    "DROP SCHEMA b.fresh;\n"
	    "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'b' AND schema_name = 'fresh';\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	// Column b was dropped, so a and c remain, and c has no comment and prints NULL. The two
	// closing zeros are the table count after DROP TABLE and the schema count after DROP SCHEMA.
	EXPECT_EQ(Rows(result.out), "u|a|INTEGER|the a column\n"
	                            "u|c|DOUBLE|NULL\n"
	                            "the u table\n"
	                            "v\n"
	                            "0\n"
	                            "0\n");
	auto changes = Changes(server);
	// Eleven statements change something: one CREATE SCHEMA, one CREATE TABLE, three ALTERs, two
	// COMMENTs, one CREATE VIEW and three DROPs. Each must send exactly one request; the indexes
	// below follow that order, so a new statement in the script shifts them.
	ASSERT_EQ(changes.size(), 11u);
	EXPECT_EQ(changes[0].method, "POST");
	EXPECT_EQ(changes[0].body, R"({"name":"fresh"})");
	EXPECT_EQ(changes[1].method, "POST");
	EXPECT_TRUE(Contains(changes[1].body, R"("name":"t")")) << changes[1].body;
	EXPECT_TRUE(Contains(changes[1].body, R"("name":"b")")) << changes[1].body;
	EXPECT_EQ(changes[2].method, "PATCH");
	EXPECT_TRUE(Contains(changes[2].body, R"("add_columns")")) << changes[2].body;
	EXPECT_EQ(changes[3].method, "PATCH");
	EXPECT_EQ(changes[3].body, R"({"drop_columns":["b"]})");
	// The rename is sent as the old and new name together, and the later comments then address the
	// table as u.
	EXPECT_EQ(changes[4].body, R"({"rename":{"from":"t","to":"u"}})");
	EXPECT_TRUE(Contains(changes[5].body, "the u table")) << changes[5].body;
	EXPECT_TRUE(Contains(changes[6].body, "the a column")) << changes[6].body;
	EXPECT_EQ(changes[7].method, "POST");
	// The view's query is sent as SQL text, without the CREATE VIEW part.
	EXPECT_TRUE(Contains(changes[7].body, R"("sql":"SELECT 1 AS one")")) << changes[7].body;
	EXPECT_TRUE(Contains(changes[8].path, "/views/")) << changes[8].path;
	EXPECT_TRUE(Contains(changes[9].path, "/tables/")) << changes[9].path;
	// Entries 8, 9 and 10 are the drops of the view, the table and the schema. The two checks
	// above tell view and table apart by path, since the method is the same.
	for (int i : {8, 9, 10}) {
		EXPECT_EQ(changes[i].method, "DELETE");
	}
}

// Each statement must fail with its own text and without changing anything on the server.
TEST(AttachCatalog, UnsupportedObjectsAreRefusedWithTheirTexts) {
	FakeServer server;
	struct Case {
		std::string statement;
		std::string error;
	};
	const Case cases[] = {
	    {"CREATE SEQUENCE b.main.seq;", "CREATE SEQUENCE on a brevora catalog is not supported."},
	    {"CREATE MACRO b.main.m(x) AS x + 1;", "CREATE FUNCTION on a brevora catalog is not supported."},
	    {"CREATE TYPE b.main.mood AS ENUM ('a');", "CREATE TYPE on a brevora catalog is not supported."},
	    {"ALTER TABLE b.main.orders RENAME COLUMN amount TO total;",
	     "ALTER TABLE RENAME COLUMN is not supported by the brevora federation API. Drop and re-add the column "
	     "instead."},
	    {"ALTER TABLE b.main.orders ALTER COLUMN amount SET DEFAULT 1;",
	     "This ALTER TABLE operation is not supported on a brevora catalog"},
	    {"COMMENT ON VIEW b.main.big_orders IS 'x';",
	     "COMMENT ON for this object is not supported on a brevora catalog"},
	};
	for (auto &c : cases) {
		server.ClearJournal();
		// Every case attaches afresh, because each run ends with an error.
		auto result = RunSql(server.CreateSecretSql("s") + AttachSql("brevora:s") + c.statement + "\n");
		EXPECT_EQ(result.exit_code, 1) << c.statement;
		EXPECT_TRUE(Contains(result.err, c.error)) << c.statement << "\n" << result.err;
		// Attaching and looking up names may read from the server, so GET requests are accepted;
		// any other method would mean that the unsupported statement was sent on.
		for (auto &entry : server.JournalWithoutHistory()) {
			EXPECT_EQ(entry.method, "GET") << c.statement << " reached the server: " << entry.path;
		}
	}
}

// The scripted table does not exist at the first listing, so the catalog knows five tables.
// Looking up late misses locally, triggers the second listing and finds it there; the next count
// is therefore 6.
TEST(AttachCatalog, TableCreatedElsewhereAppearsOnTheNextMissAndMissesAreRemembered) {
	FakeServer server;
	auto main_tables = TablesPath(server, "sample", "main");
	// Another client creates the table just before the second listing of main's tables.
	server.SetRequestScript(Json::array({{{"method", "GET"},
	                                      {"path", main_tables},
	                                      {"at", 2},
	                                      {"catalog", "sample"},
	                                      {"table", {{"name", "late"}, {"columns", {{{"name", "x"}, {"type", "INTEGER"}}}}}}}}));
	auto result = RunSql(server.CreateSecretSql("s") + AttachSql("brevora:s") +
	                     "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b';\n"
	                     "COMMENT ON TABLE b.main.late IS 'found';\n"
	                     "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b';\n"
	                     "DROP TABLE IF EXISTS b.main.ghost;\n"
	                     "DROP TABLE IF EXISTS b.main.ghost;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "5\n6\n");
	// The first listing, the miss on late, the full listing after the comment changed the table,
	// the first miss on ghost; the second miss on ghost, within 2 s, lists nothing.
	EXPECT_EQ(server.JournalFor("GET", main_tables).size(), 4u);
	// The one change is the comment on late. Dropping a table that does not exist sends nothing,
	// because IF EXISTS ends at the failed lookup.
	EXPECT_EQ(Changes(server).size(), 1u);
}

// The attached catalog must follow its secret by name: a replaced token is used from the next
// request on, a dropped secret stops requests, and a secret created again under that name revives
// the catalog without a new ATTACH.
TEST(AttachCatalog, SecretChangesReachTheAttachedCatalog) {
	// The server is given all three tokens, so a change of token is visible in the Authorization
	// header and not as a refused request.
	brevora_fake::ServerOptions options;
	options.tokens = {brevora_fake::UniqueToken("t1"), brevora_fake::UniqueToken("t2"),
	                  brevora_fake::UniqueToken("t3")};
	FakeServer server(options);
	auto &tokens = options.tokens;
	// The first count runs with the first token and the second count after the secret was
	// replaced. The last statement needs a lookup in b, so it fails on the missing secret even
	// though IF EXISTS would tolerate a missing table.
	auto result = RunSql(SecretSql(server, "s", tokens[0]) + AttachSql("brevora:s") +
	                     "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'b';\n" +
	                     SecretSql(server, "s", tokens[1]) +
	                     "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b';\n"
	                     "DROP SECRET s;\n"
	                     "DROP TABLE IF EXISTS b.main.nothing_here;\n");
	EXPECT_EQ(result.exit_code, 1);
	// Both counts were printed before the failing statement, so they are in the output although
	// the exit code is 1.
	EXPECT_EQ(Rows(result.out), "2\n5\n");
	EXPECT_TRUE(Contains(result.err, "The secret \"s\" that brevora catalog \"b\" was attached with no longer "
	                                 "exists. Create it again, or DETACH b."))
	    << result.err;
	auto journal = server.Journal();
	ASSERT_FALSE(journal.empty());
	// The newest request still carries the second token, so the lookup after DROP SECRET was
	// refused locally.
	EXPECT_EQ(journal.back().Header("Authorization"), "Bearer " + tokens[1]) << "nothing sent after the drop";

	server.ClearJournal();
	// Here the secret is gone and back before the catalog is used again, with the third token in
	// place of the first. The listing must then succeed through the same attachment.
	auto recovered = RunSql(SecretSql(server, "s", tokens[0]) + AttachSql("brevora:s") + "DROP SECRET s;\n" +
	                        SecretSql(server, "s", tokens[2]) +
	                        "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b';\n"
	                        "DETACH b;\n"
	                        "SELECT 1;\n");
	ASSERT_EQ(recovered.exit_code, 0) << recovered.err;
	EXPECT_EQ(Rows(recovered.out), "5\n1\n");
	journal = server.Journal();
	ASSERT_FALSE(journal.empty());
	EXPECT_EQ(journal.back().Header("Authorization"), "Bearer " + tokens[2]) << "DETACH ended the catalog's requests";
	// Neither run may print a token, whether in results or in error messages.
	for (auto &token : tokens) {
		EXPECT_FALSE(Contains(result.out + result.err + recovered.out + recovered.err, token));
	}
}

// Compares a small and a large schema against the same budget: one request for the schemas and one
// for the tables. A request per table or a small page size would show up with 200 tables.
TEST(AttachCatalog, ListingCostsOneRequestPerSetWhateverItsSize) {
	for (int count : {10, 200}) {
		Json tables = Json::array();
		for (int i = 0; i < count; i++) {
			// Names run from t0 upwards, so t3, which the script comments on, exists for both
			// sizes.
			tables.push_back({{"name", "t" + std::to_string(i)}, {"columns", {{{"name", "x"}, {"type", "INTEGER"}}}}});
		}
		brevora_fake::ServerOptions options;
		options.fixture_json =
		    Json({{"catalogs", {{{"name", "big"}, {"schemas", {{{"name", "s"}, {"tables", tables}}}}}}}}).dump();
		FakeServer server(options);
		// The comment comes last on purpose for the count: it finds t3 in the set already listed,
		// and no later query asks for a fresh listing after the change.
		auto result = RunSql(server.CreateSecretSql("s") + AttachSql("brevora:s") +
		                     "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'b';\n"
		                     "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b';\n"
		                     "COMMENT ON TABLE b.s.t3 IS 'x';\n");
		ASSERT_EQ(result.exit_code, 0) << result.err;
		// One schema and every table are visible, so the low request count is not the result of an
		// incomplete listing.
		EXPECT_EQ(Rows(result.out), "1\n" + std::to_string(count) + "\n");
		EXPECT_EQ(server.JournalFor("GET", SchemasPath(server, "big")).size(), 1u) << count;
		EXPECT_EQ(server.JournalFor("GET", TablesPath(server, "big", "s")).size(), 1u)
		    << count << ": the lookup of a listed table costs no request";
	}
}

} // namespace
