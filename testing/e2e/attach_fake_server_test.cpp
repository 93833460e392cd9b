// ATTACH of the fake server's sample catalog through the SQL host: what the listings show, what
// they cost in requests, and a token change reaching the attached catalog.
#include "support/fake_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;

namespace {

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
	EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
}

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
	EXPECT_EQ(server.JournalFor("PATCH", "/federation/catalogs/" + catalog + "/schemas/" + schema + "/tables/" +
	                                         std::to_string(server.TableId("sample", "main", "customers")))
	              .size(),
	          1u);
}

TEST(AttachFakeServer, ReplacedSecretTokenIsUsedWithoutDetach) {
	brevora_fake::ServerOptions options;
	options.tokens = {brevora_fake::UniqueToken("first"), brevora_fake::UniqueToken("second")};
	brevora_fake::FakeServer server(options);
	auto second_secret = server.CreateSecretSql("s");
	second_secret.replace(second_secret.find(options.tokens[0]), options.tokens[0].size(), options.tokens[1]);
	second_secret.replace(0, std::string("CREATE SECRET").size(), "CREATE OR REPLACE SECRET");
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
