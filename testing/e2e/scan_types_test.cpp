// Column types the catalog could only guess: the scan binds from the first data file, adopts the
// file's types with one warning per column, and returns the stored values.
#include "scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace brevora_scan_test;

namespace {

//! Makes the next listing of schema main describe one column with the given JSON members.
void FaultColumnListing(brevora_fake::FakeServer &server, const std::string &table_name, const std::string &column_name,
                        const brevora_fake::Json &members, bool drop_data_type) {
	auto listing_path = "/federation/catalogs/" + std::to_string(server.CatalogId("sample")) + "/schemas/" +
	                    std::to_string(server.SchemaId("sample", "main")) + "/tables";
	auto listing = brevora_fake::HttpRequest(server, "GET", listing_path, "",
	                                         {{"Authorization", "Bearer " + server.Token()}});
	ASSERT_EQ(listing.status, 200) << listing.body;
	auto document = brevora_fake::Json::parse(listing.body);
	auto &tables = document.is_array() ? document : document["tables"];
	bool changed = false;
	for (auto &table : tables) {
		if (table["name"] != table_name) {
			continue;
		}
		for (auto &column : table["columns"]) {
			if (column["name"] == column_name) {
				if (drop_data_type) {
					column.erase("data_type");
				}
				for (auto &member : members.items()) {
					column[member.key()] = member.value();
				}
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
}

TEST(ScanTypes, GuessedCatalogTypesGiveWayToTheFileTypes) {
	brevora_fake::FakeServer server;
	// The listing of an older server: "amount" comes as a bare type name without its precision.
	FaultColumnListing(server, "orders", "amount", {{"type_name", "DECIMAL"}}, true);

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

TEST(ScanTypes, FilesThatDriftFromExactCatalogTypesAreConvertedOrRefused) {
	brevora_fake::FakeServer server;
	// Four files store INTEGER where the catalog says BIGINT: converted, reported once per scan.
	FaultColumnListing(server, "orders", "customer_id", {{"data_type", {{"name", "int64"}}}}, false);
	auto converted = RunSql(ScanPrelude(server) + "SELECT sum(customer_id), typeof(any_value(customer_id)) FROM "
	                                              "b.main.orders;\n");
	ASSERT_EQ(converted.exit_code, 0) << converted.err;
	EXPECT_EQ(Rows(converted.out), "300|BIGINT\n");
	const std::string warning = "column \"customer_id\": the scan expects BIGINT but this Parquet file stores INTEGER; "
	                            "converting the file's values to BIGINT.";
	auto first = converted.err.find(warning);
	EXPECT_NE(first, std::string::npos) << converted.err;
	EXPECT_EQ(converted.err.find(warning, first + 1), std::string::npos) << converted.err;

	server.Reset();
	FaultColumnListing(server, "customers", "signed_up",
	                   {{"data_type", {{"name", "list"}, {"value_type", {{"name", "int32"}}}}}}, false);
	auto refused = RunSql(ScanPrelude(server) + "SELECT signed_up FROM b.main.customers;\n");
	EXPECT_NE(refused.exit_code, 0);
	EXPECT_TRUE(Contains(refused.err, "Brevora column \"signed_up\": the scan expects INTEGER[] but this Parquet file "
	                                  "stores DATE, and there is no conversion between them."))
	    << refused.err;
}

TEST(ScanTypes, ScansBarredFromLocalExecutionBindFromTheCatalogEvenWithGuessedTypes) {
	brevora_fake::FakeServer server;
	FaultColumnListing(server, "orders", "amount", {{"type_name", "DECIMAL"}}, true);
	// The plan must bind so that it can be sent to the server; binding from a file would read storage.
	auto result = RunSql(ScanPrelude(server) + "SET brevora_disable_local_execution = true;\n"
	                                           "EXPLAIN SELECT sum(amount) FROM b.main.orders;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_TRUE(Contains(result.out, "BREVORA_REMOTE_QUERY")) << result.out;
	for (auto &entry : server.Journal()) {
		EXPECT_NE(entry.path.rfind("/storage/", 0), 0u) << "read storage: " << entry.path;
		EXPECT_EQ(entry.path.find("/sign-files"), std::string::npos) << entry.path;
	}
}

} // namespace
