// A server view's definition is bound here, so it must not reach past what the server itself
// could read: local files, local tables, other databases and table functions that read outside
// the query make the view fail with an error naming it and what it read. Views over brevora
// tables, their own CTEs and the generating table functions keep working.
#include "e2e/scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;

namespace {

class ServerViewReads : public ::testing::Test {
protected:
	ProcessResult Run(const std::string &statements) {
		return RunSql(brevora_scan_test::ScanPrelude(server) + statements);
	}

	//! The server answers every request for the view's definition with `sql` and one BIGINT
	//! column n: what a server whose view was redefined (by anyone) hands out.
	void ServeDefinition(const std::string &view, const std::string &sql) {
		auto id = server.ViewId("sample", "main", view);
		brevora_fake::FaultSpec fault;
		fault.method = "GET";
		fault.path = "/federation/catalogs/" + std::to_string(server.CatalogId("sample")) + "/schemas/" +
		             std::to_string(server.SchemaId("sample", "main")) + "/views/" + std::to_string(id);
		fault.status = 200;
		fault.headers = {{"Content-Type", "application/json"}};
		fault.body = brevora_fake::Json({{"id", id},
		                                 {"name", view},
		                                 {"sql", sql},
		                                 {"columns", {{{"name", "n"}, {"data_type", {{"name", "int64"}}}}}}})
		                 .dump();
		fault.count = 1000;
		server.AddFault(fault);
	}

	brevora_fake::FakeServer server;
};

TEST_F(ServerViewReads, ViewRedefinedOnTheServerCannotReadLocalFiles) {
	server.SetView({{"catalog", "sample"}, {"view", "big_orders"}, {"sql", "SELECT content FROM read_text('/etc/hostname')"}});
	auto result = Run("SELECT * FROM b.main.big_orders;\n");
	EXPECT_EQ(result.exit_code, 1);
	EXPECT_TRUE(Contains(result.err, "Brevora view \"big_orders\" is not run: its definition from the server reads "
	                                 "the table function read_text, and a server view may read only tables and "
	                                 "views of attached brevora catalogs"))
	    << result.err;
	EXPECT_EQ(Rows(result.out), "") << "no local content is shown";
	EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
}

TEST_F(ServerViewReads, WhatAViewMayRead) {
	struct Case {
		const char *definition;
		//! Empty: the view is read and gives `rows`.
		const char *read;
		const char *rows;
	} cases[] = {
	    {"SELECT count(*) AS n FROM orders", "", "100\n"},
	    {"SELECT count(*) AS n FROM customers c JOIN b.main.inventory i ON true", "", "20\n"},
	    {"WITH RECURSIVE t(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM t WHERE i < 3) SELECT count(*) AS n FROM t",
	     "", "3\n"},
	    {"SELECT count(*) AS n FROM range(4) a, generate_series(1, 2) b, repeat(1, 2) c, unnest([1, 2]) d", "",
	     "32\n"},
	    {"SELECT count(*) AS n FROM memory.main.local_t", "the table memory.main.local_t", nullptr},
	    {"SELECT count(*) AS n FROM memory.main.local_v", "the view memory.main.local_v", nullptr},
	    {"SELECT count(*) AS n FROM information_schema.tables", "the view system.information_schema.tables",
	     nullptr},
	    {"SELECT count(*) AS n FROM duckdb_settings()", "the table function duckdb_settings", nullptr},
	    {"SELECT count(*) AS n FROM read_csv('@DIR@/local.csv')", "the table function read_csv", nullptr},
	    {"SELECT count(*) AS n FROM '@DIR@/local.csv'", "the table function read_csv", nullptr},
	    {"SELECT count(*) AS n FROM orders WHERE id IN (SELECT i FROM memory.main.local_t)",
	     "the table memory.main.local_t", nullptr},
	};
	auto dir = MakeTestDir("server_view_reads");
	const std::string local = "CREATE TABLE memory.main.local_t AS SELECT 1 AS i;\n"
	                          "CREATE VIEW memory.main.local_v AS SELECT 1 AS i;\n"
	                          "COPY (SELECT 1 AS i) TO '" +
	                          dir + "/local.csv';\n";
	for (auto &c : cases) {
		std::string definition = c.definition;
		auto at = definition.find("@DIR@");
		if (at != std::string::npos) {
			definition.replace(at, 5, dir);
		}
		SCOPED_TRACE(definition);
		server.ClearFaults();
		ServeDefinition("big_orders", definition);
		auto result = Run(local + "SELECT n FROM b.main.big_orders;\n");
		EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
		if (*c.read == '\0') {
			EXPECT_EQ(result.exit_code, 0) << result.err;
			EXPECT_EQ(Rows(result.out), c.rows);
		} else {
			EXPECT_EQ(result.exit_code, 1);
			EXPECT_TRUE(
			    Contains(result.err, "Brevora view \"big_orders\" is not run: its definition from the server reads "))
			    << result.err;
			EXPECT_TRUE(Contains(result.err, c.read)) << result.err;
		}
	}
}

TEST_F(ServerViewReads, ViewOverAViewThatReadsLocallyIsRefusedNamingTheInnerView) {
	auto result = Run("CREATE VIEW b.main.inner_v AS SELECT 1 AS n;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	ServeDefinition("inner_v", "SELECT count(*) AS n FROM memory.main.local_t");
	ServeDefinition("big_orders", "SELECT n FROM inner_v");
	result = Run("CREATE TABLE memory.main.local_t AS SELECT 1 AS i;\n"
	             "SELECT n FROM b.main.big_orders;\n");
	EXPECT_EQ(result.exit_code, 1);
	EXPECT_TRUE(Contains(result.err, "Brevora view \"inner_v\" is not run")) << result.err;
}

} // namespace
