// The https file system reads its settings once per statement for all the files the statement
// opens: a SET still governs the very next statement, and one connection's SET never reaches
// another's.
#include "https_test_server.hpp"
#include "support/host_runner.hpp"

#include "duckdb.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HttpfsSettings, ASetGovernsTheNextStatementOfItsOwnConnectionOnly) {
	duckdb::DBConfig config;
	config.options.allow_unsigned_extensions = true;
	config.SetOptionByName("extension_directory", duckdb::Value(brevora_test::ExtensionDir()));
	duckdb::DuckDB db(nullptr, &config);
	duckdb::Connection first(db);
	duckdb::Connection second(db);

	httpfs_test::HttpsTestServer server;
	httpfs_test::ServedFile refused;
	refused.status = 503;
	server.Serve("/f.parquet", refused);
	auto query = "SELECT * FROM read_parquet('" + server.Url("/f.parquet") + "')";
	for (auto connection : {&first, &second}) {
		ASSERT_FALSE(connection->Query("SET http_retry_wait_ms = 1")->HasError());
	}

	struct Step {
		duckdb::Connection *connection;
		const char *set;
		//! Each request of the failed read is sent this many times.
		size_t sends;
	};
	// The first step, one send per request, gives the read's request count.
	std::vector<Step> steps = {
	    {&first, "SET http_retries = 0", 1}, {&second, "SET http_retries = 2", 3}, {&first, "", 1},
	    {&first, "SET http_retries = 1", 2}, {&second, "", 3},
	};
	size_t requests_per_read = 0;
	for (size_t i = 0; i < steps.size(); i++) {
		auto &step = steps[i];
		if (*step.set) {
			ASSERT_FALSE(step.connection->Query(step.set)->HasError()) << i;
		}
		server.ClearRequests();
		auto result = step.connection->Query(query);
		ASSERT_TRUE(result->HasError()) << i;
		EXPECT_NE(result->GetError().find("503"), std::string::npos) << i << ": " << result->GetError();
		auto sent = server.Requests().size();
		if (i == 0) {
			requests_per_read = sent;
			ASSERT_GT(requests_per_read, 0u);
		}
		EXPECT_EQ(sent, requests_per_read * step.sends) << "step " << i << " (" << step.set << ")";
	}
}

} // namespace
