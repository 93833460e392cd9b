// ATTACH of a server catalog through the SQL host, against a scripted HTTPS catalog server in
// this process whose catalog can change while a statement runs: secret choice and refusals,
// listings, schema changes, secret changes on an attached catalog and the request budget of
// listings.
#include "catalog_test_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace brevora_test;

namespace {

std::string SecretSql(const CatalogTestServer &server, const std::string &name, const std::string &token = "t1",
                      const std::string &extra = "") {
	return "CREATE OR REPLACE SECRET " + name + " (TYPE brevora, ENDPOINT '" + server.Endpoint() + "', TOKEN '" +
	       token + "', CA_BUNDLE '" + server.CertPath() + "'" + extra + ");\n";
}

std::string AttachSql(const std::string &path, const std::string &options = "") {
	return "ATTACH '" + path + "' AS b (TYPE brevora" + options + ");\n";
}

class AttachCatalog : public ::testing::Test {
protected:
	void SetUp() override {
		server.AddSchema("sales");
		server.AddTable("sales", "orders",
		                {{"id", "BIGINT", "order number"}, {"note", "VARCHAR", ""}}, "all orders");
		server.AddTable("sales", "items", {{"sku", "VARCHAR", ""}});
		server.AddView("sales", "answer", "SELECT 42 AS answer", {{"answer", "INTEGER", ""}});
	}

	int Listings(const std::string &suffix) {
		int count = 0;
		for (auto &entry : server.Journal()) {
			if (entry.method == "GET" && entry.path.size() >= suffix.size() &&
			    entry.path.compare(entry.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
				count++;
			}
		}
		return count;
	}

	CatalogTestServer server;
};

TEST_F(AttachCatalog, BySecretNameListsSchemasTablesColumnsAndViews) {
	auto result = RunSql(SecretSql(server, "s") + AttachSql("brevora:s") +
	                     "SELECT schema_name, table_name, comment FROM duckdb_tables() WHERE database_name = 'b' "
	                     "ORDER BY ALL;\n"
	                     "SELECT table_name, column_name, data_type, comment FROM duckdb_columns() "
	                     "WHERE database_name = 'b' ORDER BY table_name, column_index;\n"
	                     "SELECT schema_name, view_name FROM duckdb_views() WHERE database_name = 'b';\n"
	                     "SELECT table_type, table_name FROM information_schema.tables WHERE table_catalog = 'b' "
	                     "ORDER BY ALL;\n"
	                     "SELECT * FROM b.sales.answer;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "sales|items|NULL\n"
	                      "sales|orders|all orders\n"
	                      "answer|answer|INTEGER|NULL\n"
	                      "items|sku|VARCHAR|NULL\n"
	                      "orders|id|BIGINT|order number\n"
	                      "orders|note|VARCHAR|NULL\n"
	                      "sales|answer\n"
	                      "BASE TABLE|items\n"
	                      "BASE TABLE|orders\n"
	                      "VIEW|answer\n"
	                      "42\n");
	auto journal = server.Journal();
	ASSERT_GE(journal.size(), 3u);
	EXPECT_EQ(journal[0].path, "/federation/policy");
	EXPECT_EQ(journal[1].path, "/auth/me/identity");
	EXPECT_EQ(journal[2].path, "/federation/catalogs");
	for (auto &entry : journal) {
		EXPECT_EQ(entry.authorization, "Bearer t1") << entry.path;
	}
}

TEST_F(AttachCatalog, ByEndpointChoosesTheOneMatchingSecret) {
	auto endpoint = server.Endpoint();
	auto host_port = endpoint.substr(std::string("https://").size());
	auto result = RunSql(SecretSql(server, "s") + AttachSql("brevora://" + host_port + "/") +
	                     "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b';\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "2\n");
}

TEST_F(AttachCatalog, RefusesWithItsExactTexts) {
	auto endpoint = server.Endpoint();
	auto host_port = endpoint.substr(std::string("https://").size());
	struct Case {
		std::string setup;
		std::string attach;
		std::string error;
	};
	server.SetCatalogs({"main"});
	std::vector<Case> cases = {
	    {"", AttachSql("brevora:nothing"), "ATTACH brevora: no secret named \"nothing\" was found."},
	    {"", AttachSql("brevora://" + host_port),
	     "ATTACH brevora: no TYPE brevora secret matches endpoint \"" + endpoint +
	         "\". Create one with `CREATE SECRET \xE2\x80\xA6 (TYPE brevora, ENDPOINT '" + endpoint +
	         "', TOKEN '\xE2\x80\xA6')` or pass an explicit `SECRET '<name>'` option."},
	    {SecretSql(server, "one") + SecretSql(server, "two"), AttachSql("brevora://" + host_port),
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
	    {SecretSql(server, "s"), AttachSql("brevora:s", ", CATALOG 'Other'"),
	     "ATTACH brevora: Brevora catalog \"Other\" not found (or not visible to this principal)."},
	};
	for (auto &c : cases) {
		server.ClearJournal();
		auto result = RunSql(c.setup + c.attach);
		EXPECT_EQ(result.exit_code, 1) << c.attach;
		EXPECT_TRUE(Contains(result.err, c.error)) << result.err << "\nexpected: " << c.error;
		if (!Contains(c.error, "catalog \"Other\"")) {
			EXPECT_TRUE(server.Journal().empty()) << "refused before any request: " << c.attach;
		}
	}

	server.SetCatalogs({});
	auto zero = RunSql(SecretSql(server, "s") + AttachSql("brevora:s"));
	EXPECT_TRUE(Contains(zero.err, "ATTACH brevora: this principal has access to zero Brevora catalogs. Nothing to "
	                               "attach."))
	    << zero.err;
	server.SetCatalogs({"main", "Other"});
	auto two = RunSql(SecretSql(server, "s") + AttachSql("brevora:s"));
	EXPECT_TRUE(Contains(two.err, "ATTACH brevora: this principal has access to 2 Brevora catalogs; specify which "
	                              "one via the CATALOG attach option."))
	    << two.err;
	server.SetCatalogs({"main", "Other", "other"});
	auto several = RunSql(SecretSql(server, "s") + AttachSql("brevora:s"));
	EXPECT_TRUE(Contains(several.err, "ATTACH brevora: this principal has access to 3 Brevora catalogs; specify which "
	                                  "one via the CATALOG attach option."))
	    << several.err;
	auto chosen = RunSql(SecretSql(server, "s") + AttachSql("brevora:s", ", CATALOG 'OTHER'") +
	                     "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'b';\n");
	ASSERT_EQ(chosen.exit_code, 0) << chosen.err;
	EXPECT_EQ(server.Count("GET", "/federation/catalogs/2/schemas"), 1) << "the first catalog of that name";
}

TEST_F(AttachCatalog, ExternalAccessOffRefusesBeforeReadingSecrets) {
	server.ClearJournal();
	auto result = RunSql(SecretSql(server, "s") + "SET enable_external_access = false;\n" + AttachSql("brevora:s"));
	EXPECT_EQ(result.exit_code, 1);
	EXPECT_TRUE(Contains(result.err, "Attaching a brevora catalog requires external access. SET "
	                                 "enable_external_access=true to allow it."))
	    << result.err;
	EXPECT_TRUE(server.Journal().empty());
}

struct SentChange {
	const char *method;
	std::string path_suffix;
	std::string body;
};

TEST_F(AttachCatalog, SchemaChangesSendTheirBodiesAndTheLocalSetsFollow) {
	auto result = RunSql(
	    SecretSql(server, "s") + AttachSql("brevora:s") +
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
	EXPECT_EQ(Rows(result.out), "u|a|INTEGER|the a column\n"
	                      "u|c|DOUBLE|NULL\n"
	                      "the u table\n"
	                      "v\n"
	                      "0\n"
	                      "0\n");
	std::vector<JournalEntry> changes;
	for (auto &entry : server.Journal()) {
		if (entry.method != "GET") {
			changes.push_back(entry);
		}
	}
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
	EXPECT_EQ(changes[4].body, R"({"rename":{"from":"t","to":"u"}})");
	EXPECT_TRUE(Contains(changes[5].body, "the u table")) << changes[5].body;
	EXPECT_TRUE(Contains(changes[6].body, "the a column")) << changes[6].body;
	EXPECT_EQ(changes[7].method, "POST");
	EXPECT_TRUE(Contains(changes[7].body, R"("sql":"SELECT 1 AS one")")) << changes[7].body;
	EXPECT_TRUE(Contains(changes[8].path, "/views/")) << changes[8].path;
	EXPECT_TRUE(Contains(changes[9].path, "/tables/")) << changes[9].path;
	for (int i : {8, 9, 10}) {
		EXPECT_EQ(changes[i].method, "DELETE");
	}
}

TEST_F(AttachCatalog, UnsupportedObjectsAreRefusedWithTheirTexts) {
	struct Case {
		std::string statement;
		std::string error;
	};
	const Case cases[] = {
	    {"CREATE SEQUENCE b.sales.seq;", "CREATE SEQUENCE on a brevora catalog is not supported."},
	    {"CREATE MACRO b.sales.m(x) AS x + 1;", "CREATE FUNCTION on a brevora catalog is not supported."},
	    {"CREATE TYPE b.sales.mood AS ENUM ('a');", "CREATE TYPE on a brevora catalog is not supported."},
	    {"ALTER TABLE b.sales.orders RENAME COLUMN note TO remark;",
	     "ALTER TABLE RENAME COLUMN is not supported by the brevora federation API. Drop and re-add the column "
	     "instead."},
	    {"ALTER TABLE b.sales.orders ALTER COLUMN note SET DEFAULT 'x';",
	     "This ALTER TABLE operation is not supported on a brevora catalog"},
	    {"COMMENT ON VIEW b.sales.answer IS 'x';", "COMMENT ON for this object is not supported on a brevora catalog"},
	    {"CREATE TABLE b.sales.copy AS SELECT 1 AS x;", "CREATE TABLE AS on a brevora catalog is not supported"},
	    {"INSERT INTO b.sales.items VALUES ('x');", "INSERT on a brevora catalog is not supported"},
	    {"SELECT * FROM b.sales.orders;", "Reading brevora table \"orders\" is not supported"},
	};
	for (auto &c : cases) {
		server.ClearJournal();
		auto result = RunSql(SecretSql(server, "s") + AttachSql("brevora:s") + c.statement + "\n");
		EXPECT_EQ(result.exit_code, 1) << c.statement;
		EXPECT_TRUE(Contains(result.err, c.error)) << c.statement << "\n" << result.err;
		for (auto &entry : server.Journal()) {
			EXPECT_EQ(entry.method, "GET") << c.statement << " reached the server: " << entry.path;
		}
	}
}

TEST_F(AttachCatalog, TableCreatedElsewhereAppearsOnTheNextMissAndMissesAreRemembered) {
	int table_listings = 0;
	server.SetRequestHook([&](const JournalEntry &entry) {
		if (entry.method == "GET" && Contains(entry.path, "/tables") && ++table_listings == 2) {
			server.AddTable("sales", "late", {{"x", "INTEGER", ""}});
		}
	});
	auto result = RunSql(SecretSql(server, "s") + AttachSql("brevora:s") +
	                     "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b';\n"
	                     "COMMENT ON TABLE b.sales.late IS 'found';\n"
	                     "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b';\n"
	                     "DROP TABLE IF EXISTS b.sales.ghost;\n"
	                     "DROP TABLE IF EXISTS b.sales.ghost;\n");
	server.SetRequestHook(nullptr);
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "2\n3\n");
	// The first listing, the miss on late, the full listing after the comment changed the table,
	// the first miss on ghost; the second miss on ghost, within 2 s, lists nothing.
	EXPECT_EQ(table_listings, 4);
	int patches = 0;
	for (auto &entry : server.Journal()) {
		patches += entry.method == "PATCH" ? 1 : 0;
	}
	EXPECT_EQ(patches, 1);
}

TEST_F(AttachCatalog, SecretChangesReachTheAttachedCatalog) {
	auto result = RunSql(SecretSql(server, "s", "t1") + AttachSql("brevora:s") +
	                     "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'b';\n" +
	                     SecretSql(server, "s", "t2") +
	                     "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b';\n"
	                     "DROP SECRET s;\n"
	                     "DROP TABLE IF EXISTS b.sales.nothing_here;\n");
	EXPECT_EQ(result.exit_code, 1);
	EXPECT_EQ(Rows(result.out), "1\n2\n");
	EXPECT_TRUE(Contains(result.err, "The secret \"s\" that brevora catalog \"b\" was attached with no longer "
	                                 "exists. Create it again, or DETACH b."))
	    << result.err;
	auto journal = server.Journal();
	ASSERT_FALSE(journal.empty());
	EXPECT_EQ(journal.back().authorization, "Bearer t2") << "no request after the secret was dropped";
	EXPECT_TRUE(Contains(journal.back().path, "/views")) << journal.back().path;

	server.ClearJournal();
	auto recovered = RunSql(SecretSql(server, "s", "t1") + AttachSql("brevora:s") + "DROP SECRET s;\n" +
	                        SecretSql(server, "s", "t3") +
	                        "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b';\n"
	                        "DETACH b;\n"
	                        "SELECT 1;\n");
	ASSERT_EQ(recovered.exit_code, 0) << recovered.err;
	EXPECT_EQ(Rows(recovered.out), "2\n1\n");
	journal = server.Journal();
	ASSERT_FALSE(journal.empty());
	EXPECT_EQ(journal.back().authorization, "Bearer t3") << "DETACH ended the catalog's requests";
}

TEST_F(AttachCatalog, ListingCostsOneRequestPerSetWhateverItsSize) {
	for (int tables : {10, 200}) {
		CatalogTestServer big;
		big.AddSchema("s");
		for (int i = 0; i < tables; i++) {
			big.AddTable("s", "t" + std::to_string(i), {{"x", "INTEGER", ""}});
		}
		auto result = RunSql(SecretSql(big, "sec") + AttachSql("brevora:sec") +
		                     "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'b';\n"
		                     "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'b';\n"
		                     "COMMENT ON TABLE b.s.t3 IS 'x';\n");
		ASSERT_EQ(result.exit_code, 0) << result.err;
		EXPECT_EQ(Rows(result.out), "1\n" + std::to_string(tables) + "\n");
		EXPECT_EQ(big.Count("GET", "/federation/catalogs/1/schemas"), 1) << tables;
		int table_listings = 0;
		for (auto &entry : big.Journal()) {
			table_listings += entry.method == "GET" && Contains(entry.path, "/tables") ? 1 : 0;
		}
		EXPECT_EQ(table_listings, 1) << tables << ": the lookup of a listed table costs no request";
	}
}

} // namespace
