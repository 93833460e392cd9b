// Column types the catalog could only guess: the scan binds from the first data file, adopts the
// file's types with one warning per column, and returns the stored values.
#include "scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace brevora_scan_test;

namespace {

TEST(ScanTypes, GuessedCatalogTypesGiveWayToTheFileTypes) {
	brevora_fake::FakeServer server;
	auto catalog = std::to_string(server.CatalogId("sample"));
	auto listing_path = "/federation/catalogs/" + catalog + "/schemas/" +
	                    std::to_string(server.SchemaId("sample", "main")) + "/tables";
	auto listing = brevora_fake::HttpRequest(server, "GET", listing_path, "",
	                                         {{"Authorization", "Bearer " + server.Token()}});
	ASSERT_EQ(listing.status, 200) << listing.body;
	// The listing of an older server: "amount" comes as a bare type name without its precision.
	auto document = brevora_fake::Json::parse(listing.body);
	auto &tables = document.is_array() ? document : document["tables"];
	bool changed = false;
	for (auto &table : tables) {
		if (table["name"] != "orders") {
			continue;
		}
		for (auto &column : table["columns"]) {
			if (column["name"] == "amount") {
				column.erase("data_type");
				column["type_name"] = "DECIMAL";
				changed = true;
			}
		}
	}
	ASSERT_TRUE(changed) << listing.body;
	brevora_fake::FaultSpec fault;
	fault.method = "GET";
	fault.path = listing_path;
	fault.status = 200;
	fault.headers = {{"Content-Type", "application/json"}};
	fault.body = document.dump();
	server.AddFault(fault);

	auto result = RunSql(ScanPrelude(server) +
	                     "SELECT sum(amount), max(amount) FROM b.main.orders;\n"
	                     "SELECT sum(amount) FROM b.main.orders;\n"
	                     "SELECT data_type FROM duckdb_columns() WHERE database_name = 'b' AND table_name = 'orders' "
	                     "AND column_name = 'amount';\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "3535.00|70.00\n3535.00\nDECIMAL(10,2)\n");
	const std::string warning = "column \"orders.amount\" is typed DECIMAL(18,3) by the catalog but DECIMAL(10,2) in "
	                            "the Parquet file; using the file's type.";
	auto first = result.err.find(warning);
	EXPECT_NE(first, std::string::npos) << result.err;
	EXPECT_EQ(result.err.find(warning, first + 1), std::string::npos) << "the adopted type is kept: " << result.err;
}

} // namespace
