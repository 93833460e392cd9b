// The row estimate a server table reports to the engine (duckdb_tables().estimated_size): it comes
// only from a snapshot already listed by a scan, never from a request of its own.
#include "scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace brevora_test;
using namespace brevora_scan_test;

namespace {

using Json = nlohmann::json;

const char *const ESTIMATE_QUERY =
    "SELECT coalesce(estimated_size::VARCHAR, 'unset') FROM duckdb_tables() WHERE table_name = 'customers';\n";

//! A snapshot of `customers` whose row estimate and file record counts the test chooses. A plain
//! EXPLAIN binds the scan (so the snapshot is listed) without opening any of the files.
std::string SnapshotBody(int64_t row_count_estimate, const std::vector<int64_t> &record_counts) {
	Json columns = Json::array();
	for (auto &column : std::vector<std::pair<const char *, const char *>> {
	         {"id", "int32"}, {"name", "varchar"}, {"country", "varchar"}, {"signed_up", "date"}}) {
		columns.push_back({{"name", column.first}, {"data_type", {{"name", column.second}}}});
	}
	Json files = Json::array();
	for (size_t i = 0; i < record_counts.size(); i++) {
		files.push_back({{"path", "s3://lake/customers/part-" + std::to_string(i) + ".parquet"},
		                 {"size_bytes", 1000},
		                 {"record_count", record_counts[i]}});
	}
	return Json({{"snapshot_id", 77},
	             {"row_count_estimate", row_count_estimate},
	             {"catalog_version_etag", "\"estimate-test\""},
	             {"table_schema", {{"columns", columns}}},
	             {"data_files", files},
	             {"delete_files", Json::array()}})
	    .dump();
}

TEST(ScanStorageInfo, EstimatedSizeComesFromTheListedSnapshotOnly) {
	brevora_fake::FakeServer server;
	auto snapshot_path = TablePath(server, "sample", "main", "customers") + "/snapshot";

	auto before = RunSql(ScanPrelude(server) + ESTIMATE_QUERY);
	ASSERT_EQ(before.exit_code, 0) << before.err;
	EXPECT_EQ(Rows(before.out), "unset\n");
	EXPECT_TRUE(server.JournalFor("GET", snapshot_path).empty()) << "the estimate must not request a snapshot";

	struct Case {
		const char *what;
		int64_t row_count_estimate;
		std::vector<int64_t> record_counts;
		const char *expected;
	};
	const Case cases[] = {
	    {"the server's estimate wins over the files", 12, {3, 4}, "12\n"},
	    {"no estimate: the files' record counts add up", 0, {3, 4}, "7\n"},
	    {"a file without a record count leaves it unset", 0, {3, 0, 4}, "unset\n"},
	    {"no estimate and no files: an empty table", 0, {}, "0\n"},
	};
	for (auto &c : cases) {
		server.ClearFaults();
		brevora_fake::FaultSpec snapshot;
		snapshot.method = "GET";
		snapshot.path = snapshot_path;
		snapshot.status = 200;
		snapshot.headers = {{"Content-Type", "application/json"}, {"ETag", "\"estimate-test\""}};
		snapshot.body = SnapshotBody(c.row_count_estimate, c.record_counts);
		snapshot.count = 10;
		server.AddFault(snapshot);
		auto result = RunSql(ScanPrelude(server) + "EXPLAIN SELECT * FROM b.main.customers;\n" + ESTIMATE_QUERY);
		ASSERT_EQ(result.exit_code, 0) << c.what << "\n" << result.err;
		auto rows = Rows(result.out);
		auto last_line = rows.substr(rows.rfind('\n', rows.size() - 2) + 1);
		EXPECT_EQ(last_line, c.expected) << c.what;
	}
}

} // namespace
