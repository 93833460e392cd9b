// Fetching the ends of a scan's next data files ahead: the rows are those read without it, a
// one-thread scan needs about one request per file instead of two, a warm repeat fetches
// nothing, a scan stopped early ends at once, and a file the store refuses still fails the scan
// with the read error.
#include "scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace brevora_scan_test;

namespace {

// Column v runs from 0 to 999 over and over, 240 times in 240000 rows. The expected sums and
// counts below follow from that.
const char *const MANY_FILES = R"json({"catalogs": [{"name": "many", "storage": {"kind": "s3", "presigning": true},
  "schemas": [{"name": "main", "tables": [{"name": "t", "files_per_snapshot": 24,
    "columns": [{"name": "id", "type": "BIGINT"}, {"name": "v", "type": "BIGINT"}],
    "rows_sql": "SELECT i, i % 1000 FROM range(240000) t(i)"}]}]}]})json";

// The engine's own file cache is off so that each statement has to go back to storage; with it on,
// request counts would depend on what ran earlier in the session.
const std::string ONE_THREAD = "SET threads = 1;\nSET enable_external_file_cache = false;\n";
const std::string QUERIES = "SELECT count(*), sum(v) FROM b.main.t;\n"
                            "SELECT sum(id), max(v) FROM b.main.t;\n"
                            "SELECT count(*) FROM b.main.t WHERE v = 7;\n";
// Worked out from the fixture: sum(v) is 240 * 499500 = 119880000, sum(id) is 240000 * 239999 / 2
// = 28799880000, and v = 7 occurs once per thousand rows, 240 times.
const std::string ROWS = "240000|119880000\n28799880000|999\n240\n";

brevora_fake::ServerOptions ManyFiles() {
	brevora_fake::ServerOptions options;
	options.fixture_json = MANY_FILES;
	return options;
}

int64_t DataGets(brevora_fake::FakeServer &server) {
	int64_t gets = 0;
	for (auto &entry : server.Journal()) {
		if (entry.method == "GET" && entry.path.rfind("/storage/", 0) == 0) {
			gets++;
		}
	}
	return gets;
}

} // namespace

TEST(ScanReadAhead, OneThreadScansReturnTheSameRowsWithAboutOneRequestPerFile) {
	brevora_fake::FakeServer server(ManyFiles());
	// Raw URLs bypass the read-ahead: the same scans read every file in the reader's own requests.
	for (auto raw_urls : {"true", "false"}) {
		// Both runs share one server, so the journal is emptied to count each run's requests
		// alone.
		server.ClearJournal();
		auto result = RunSql(ScanPrelude(server) + ONE_THREAD + "SET brevora_disable_file_cache = " + raw_urls +
		                     ";\n" + "SELECT count(*), sum(v) FROM b.main.t;\n");
		ASSERT_EQ(result.exit_code, 0) << result.err;
		EXPECT_EQ(Rows(result.out), "240000|119880000\n");
		auto gets = DataGets(server);
		if (std::string(raw_urls) == "true") {
			// Exact, since without fetching ahead nothing varies: 24 files times two requests.
			EXPECT_EQ(gets, 48) << "a footer and a column chunk per file";
		} else {
			// An upper bound, because the first files may still take two requests. The 6 leaves
			// room for them and stays far below 48.
			EXPECT_LE(gets, 24 + 6) << "after the first files, one fetch ahead per file";
		}
	}
	auto all = RunSql(ScanPrelude(server) + ONE_THREAD + QUERIES);
	ASSERT_EQ(all.exit_code, 0) << all.err;
	EXPECT_EQ(Rows(all.out), ROWS);
	EXPECT_FALSE(Contains(all.out + all.err, server.Token()));
}

TEST(ScanReadAhead, AWarmRepeatFetchesNothingAndAStoppedScanEndsAtOnce) {
	brevora_fake::FakeServer server(ManyFiles());
	const std::string sum = "SELECT count(*), sum(v) FROM b.main.t;\n";
	// Sets the thread count directly instead of using ONE_THREAD, which would turn off the file
	// cache that the repeat relies on.
	auto twice = RunSql(ScanPrelude(server) + "SET threads = 1;\n" + sum + sum);
	ASSERT_EQ(twice.exit_code, 0) << twice.err;
	EXPECT_EQ(Rows(twice.out), "240000|119880000\n240000|119880000\n");
	// Each run begins with its snapshot request: nothing may reach the storage after the second.
	int snapshots = 0;
	int64_t gets_in_repeat = 0, gets_in_first = 0;
	for (auto &entry : server.Journal()) {
		// Tests for the ending "/snapshot", nine characters long. The size is checked first
		// because subtracting 9 from a shorter length would wrap around.
		if (entry.path.size() > 9 && entry.path.compare(entry.path.size() - 9, 9, "/snapshot") == 0) {
			snapshots++;
		} else if (entry.method == "GET" && entry.path.rfind("/storage/", 0) == 0) {
			(snapshots >= 2 ? gets_in_repeat : gets_in_first)++;
		}
	}
	EXPECT_EQ(snapshots, 2);
	// Shows that the first run did read storage, so the zero below means something.
	EXPECT_GT(gets_in_first, 0);
	EXPECT_EQ(gets_in_repeat, 0) << "the repeat is served by the engine's file cache, nothing fetched ahead";

	// Ids 30000 and 30001 have v 0 and 1. The statement after it shows that the session carries on
	// once the limit has stopped the scan.
	auto limited = RunSql(ScanPrelude(server) + ONE_THREAD + "SELECT v FROM b.main.t WHERE id >= 30000 LIMIT 2;\n" +
	                      "SELECT 'after';\n");
	ASSERT_EQ(limited.exit_code, 0) << limited.err;
	EXPECT_EQ(Rows(limited.out), "0\n1\nafter\n");
}

TEST(ScanReadAhead, AFileTheStoreRefusesStillFailsTheScanWithTheReadError) {
	brevora_fake::FakeServer server(ManyFiles());
	auto files = DataFiles(server, "many", "main", "t");
	ASSERT_EQ(files.size(), 24u);
	// Run for its journal, from which the storage path of one file is learned.
	auto warm = RunSql(ScanPrelude(server) + ONE_THREAD + "SELECT count(*) FROM b.main.t WHERE v >= 0;\n");
	ASSERT_EQ(warm.exit_code, 0) << warm.err;
	std::string storage_path;
	for (auto &entry : server.Journal()) {
		// Keeps the leading slash, so the comparison covers the whole last path segment. File 12
		// lies mid-list, where fetching ahead is already under way.
		auto name = files[12].substr(files[12].rfind('/'));
		if (entry.path.rfind("/storage/", 0) == 0 && entry.path.size() > name.size() &&
		    entry.path.compare(entry.path.size() - name.size(), name.size(), name) == 0) {
			storage_path = entry.path;
		}
	}
	ASSERT_FALSE(storage_path.empty());
	// Repeated ten times so that a refused fetch ahead cannot use up the fault and let the
	// reader's own request succeed.
	server.AddFault({.method = "GET", .path = storage_path, .status = 404, .count = 10});
	auto failed = RunSql(ScanPrelude(server) + ONE_THREAD + "SELECT count(*) FROM b.main.t WHERE v >= 0;\n");
	EXPECT_NE(failed.exit_code, 0);
	// The text has no "after re-signing": unlike a 403, a 404 is reported as a plain read failure.
	EXPECT_TRUE(Contains(failed.err, "Brevora read failed: HTTP GET error on")) << failed.err;
	EXPECT_TRUE(Contains(failed.err, "404")) << failed.err;
	EXPECT_FALSE(Contains(failed.out + failed.err, server.Token()));
}
