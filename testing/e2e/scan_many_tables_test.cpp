// A session that has read more tables than the attachment's signed-URL cache keeps: a further
// table's scan still signs its files in one request, and its opens and fetches ahead take the
// URLs that request returned instead of signing each file again.
#include "scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace brevora_scan_test;

namespace {

// The URL cache keeps 64 tables; "big" and "one" come after them.
constexpr int FILLER_TABLES = 64;

std::string Table(const std::string &name, int files, const std::string &rows_sql) {
	return R"({"name": ")" + name + R"(", "files_per_snapshot": )" + std::to_string(files) +
	       R"(, "columns": [{"name": "id", "type": "BIGINT"}, {"name": "v", "type": "BIGINT"}], "rows_sql": ")" +
	       rows_sql + R"("})";
}

brevora_fake::ServerOptions ManyTables() {
	std::string tables;
	for (int i = 1; i <= FILLER_TABLES; i++) {
		tables += Table("t" + std::to_string(i), 1, "SELECT " + std::to_string(i) + ", 1") + ",\n";
	}
	tables += Table("big", 16, "SELECT i, i % 10 FROM range(1600) t(i)") + ",\n";
	tables += Table("one", 1, "SELECT i, 2 FROM range(50) t(i)");
	brevora_fake::ServerOptions options;
	options.fixture_json = R"({"catalogs": [{"name": "wide", "storage": {"kind": "s3", "presigning": true},
	  "schemas": [{"name": "main", "tables": [)" +
	                       tables + "]}]}]}";
	return options;
}

std::string FillTheUrlCache() {
	std::string sql;
	for (int i = 1; i <= FILLER_TABLES; i++) {
		sql += "SELECT sum(v) FROM b.main.t" + std::to_string(i) + ";\n";
	}
	return sql;
}

} // namespace

TEST(ScanManyTables, ATablePastTheUrlCacheBoundSignsItsFilesOncePerScan) {
	brevora_fake::FakeServer server(ManyTables());
	auto big = TablePath(server, "wide", "main", "big");
	auto one = TablePath(server, "wide", "main", "one");
	std::string filler_rows;
	for (int i = 1; i <= FILLER_TABLES; i++) {
		filler_rows += "1\n";
	}
	struct Case {
		std::string name;
		std::string sql;
		std::string rows;
		size_t big_signs;
		size_t one_signs;
	};
	const std::string big_sum = "SELECT count(*), sum(v) FROM b.main.big;\n";
	const std::string one_sum = "SELECT count(*), sum(v) FROM b.main.one;\n";
	// Each statement scans once and signs once; the repeat scans again with a list of its own.
	std::vector<Case> cases = {
	    {"one engine thread", "SET threads = 1;\n" + big_sum + big_sum, "1600|7200\n1600|7200\n", 2, 0},
	    {"four engine threads", "SET threads = 4;\n" + big_sum + big_sum, "1600|7200\n1600|7200\n", 2, 0},
	    {"a table of one file", one_sum + one_sum, "50|100\n50|100\n", 0, 2},
	    {"two scans of the table in one statement",
	     "SET threads = 2;\nSELECT (SELECT sum(v) FROM b.main.big) + (SELECT sum(id) FROM b.main.big);\n",
	     "1286400\n", 2, 0},
	    {"raw URLs", "SET brevora_disable_file_cache = true;\n" + big_sum, "1600|7200\n", 1, 0},
	    {"the engine's file cache on", "SET enable_external_file_cache = true;\n" + big_sum + big_sum,
	     "1600|7200\n1600|7200\n", 2, 0},
	};
	for (auto &c : cases) {
		server.ClearJournal();
		auto result = RunSql(ScanPrelude(server) + "SET enable_external_file_cache = false;\n" + FillTheUrlCache() +
		                     c.sql);
		ASSERT_EQ(result.exit_code, 0) << c.name << "\n" << result.err;
		EXPECT_EQ(Rows(result.out), filler_rows + c.rows) << c.name;
		EXPECT_EQ(server.JournalFor("POST", big + "/sign-files").size(), c.big_signs) << c.name;
		EXPECT_EQ(server.JournalFor("POST", one + "/sign-files").size(), c.one_signs) << c.name;
		EXPECT_FALSE(Contains(result.out + result.err, server.Token())) << c.name;
	}
}
