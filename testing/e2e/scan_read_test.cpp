// Reading server tables through the attached catalog: the rows that come back for inline file
// lists and manifests with the file cache on and off, what a repeated query costs, positional
// deletes, and files skipped by their statistics.
#include "scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace brevora_scan_test;

namespace {

// Each query either sorts or aggregates, so its output does not depend on the order in which files
// are read. The events query also reaches into a struct field and a list element; DuckDB lists
// start at 1, so tags[1] is the first tag.
const char *const SAMPLE_QUERIES =
    "SELECT * FROM b.main.customers ORDER BY id;\n"
    "SELECT count(*), sum(id), min(id), max(id), sum(amount) FROM b.main.orders;\n"
    "SELECT count(*), sum(id), count(*) FILTER (kind = 'click'), max(detail.weight), min(tags[1]) FROM b.main.events;\n"
    "SELECT * FROM b.main.inventory ORDER BY sku;\n";

// One line per result row, in the order of SAMPLE_QUERIES, so a change to either constant has to
// be matched in the other. The sums can be checked by hand: order ids 1 to 100 give 100 * 101 / 2
// = 5050. The last four lines are the inventory rows.
const char *const SAMPLE_ROWS = "1|Ada|GB|2023-01-15\n"
                                "2|Grace|US|2023-03-02\n"
                                "3|Edsger|NL|2023-06-30\n"
                                "4|Barbara|US|2024-02-11\n"
                                "5|Niklaus|CH|NULL\n"
                                "100|5050|1|100|3535.00\n"
                                "20|210|10|5.0|t0\n"
                                "A-1|10\n"
                                "A-3|30\n"
                                "B-1|5\n"
                                "B-2|6\n";

TEST(ScanRead, InlineListsAndManifestsReturnTheStoredRowsWithTheFileCacheOnAndOff) {
	brevora_fake::FakeServer server;
	// The setting is a negative: "false" leaves the file cache on and "true" turns it off. Both
	// passes must print the same rows.
	for (auto setting : {"false", "true"}) {
		auto result = RunSql(ScanPrelude(server) + "SET brevora_disable_file_cache = " + setting + ";\n" +
		                     SAMPLE_QUERIES);
		ASSERT_EQ(result.exit_code, 0) << "brevora_disable_file_cache = " << setting << "\n" << result.err;
		EXPECT_EQ(Rows(result.out), SAMPLE_ROWS) << "brevora_disable_file_cache = " << setting;
		// Both streams are searched, because a token could surface in an error text as well as in
		// a result.
		EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
	}
}

// One process runs the query once as a baseline. A second runs it twice in one session, so
// whatever its second statement saves comes from state kept between statements.
TEST(ScanRead, RepeatedQueryRevalidatesWithoutSigningOrReadingTheDataAgain) {
	brevora_fake::FakeServer server;
	auto path = TablePath(server, "sample", "main", "orders");
	auto files = DataFiles(server, "sample", "main", "orders");
	const std::string query = "SELECT count(*), sum(amount) FROM b.main.orders;\n";

	auto once = RunSql(ScanPrelude(server) + query);
	ASSERT_EQ(once.exit_code, 0) << once.err;
	auto gets_of_one_run = TotalGets(server, files);
	// A baseline of zero would let the GET comparison at the end hold as 0 == 0 and prove nothing.
	ASSERT_GT(gets_of_one_run, 0);
	// From here the journal holds the second process only, which is why the request counts below
	// can be exact.
	server.ClearJournal();

	auto twice = RunSql(ScanPrelude(server) + query + query);
	ASSERT_EQ(twice.exit_code, 0) << twice.err;
	EXPECT_EQ(Rows(twice.out), "100|3535.00\n100|3535.00\n");
	// A new process has no validator to send, so its first listing is a plain GET answered with
	// 200. The second statement sends the ETag it remembers and gets 304, which carries no body,
	// so the file list has to come from what the session kept.
	auto snapshots = server.JournalFor("GET", path + "/snapshot");
	ASSERT_EQ(snapshots.size(), 2u);
	EXPECT_FALSE(snapshots[0].HasHeader("If-None-Match"));
	EXPECT_EQ(snapshots[0].status, 200);
	EXPECT_FALSE(snapshots[1].Header("If-None-Match").empty());
	EXPECT_EQ(snapshots[1].status, 304);
	EXPECT_EQ(server.JournalFor("POST", path + "/sign-files").size(), 1u) << "the second run reuses the signed URLs";
	EXPECT_EQ(TotalGets(server, files), 2 * gets_of_one_run) << "the second run reads its data from the file cache";
}

TEST(ScanRead, PositionalDeletesRemoveExactlyTheirRows) {
	brevora_fake::ServerOptions options;
	// Two files share a base name in different directories; the delete file names one of them
	// by full path, spells its columns in mixed case and holds NULL rows. A third file is named
	// from another prefix, which its unique base name still resolves.
	options.fixture_json = R"({"catalogs":[{"name":"lake","storage":{"kind":"s3","presigning":true},
	  "schemas":[{"name":"main","tables":[{
	  "name":"parts","columns":[{"name":"id","type":"INTEGER"}],
	  "files":[{"path":"x=1/data.parquet","rows":[[1],[2],[3]]},{"path":"x=2/data.parquet","rows":[[4],[5],[6]]},
	           {"path":"y/other.parquet","rows":[[7],[8]]}],
	  "delete_files":[{"path":"del/d.parquet","columns":["FILE_PATH","Pos"],
	                   "rows":[["x=2/data.parquet",0],[null,1],["x=2/data.parquet",null],["x=2/data.parquet",2],
	                           ["s3://elsewhere/y/other.parquet",1],["x=2/data.parquet",0]]}]},
	  {"name":"ambiguous","columns":[{"name":"id","type":"INTEGER"}],
	  "files":[{"path":"x=1/data.parquet","rows":[[1]]},{"path":"x=2/data.parquet","rows":[[2]]}],
	  "delete_files":[{"path":"del/d.parquet","rows":[["data.parquet",0]]}]}]}]}]})";
	brevora_fake::FakeServer server(options);
	for (auto setting : {"false", "true"}) {
		auto result = RunSql(ScanPrelude(server, "b", "lake") + "SET brevora_disable_file_cache = " + setting +
		                     ";\nSELECT list(id ORDER BY id) FROM b.main.parts;\n");
		ASSERT_EQ(result.exit_code, 0) << result.err;
		// Positions count from 0 within a file. Positions 0 and 2 of x=2/data.parquet remove 4 and
		// 6, and position 1 of y/other.parquet removes 8. The repeated position 0 removes nothing
		// more, the two rows holding a NULL are ignored, and x=1/data.parquet keeps 1, 2 and 3
		// although it shares the base name.
		EXPECT_EQ(Rows(result.out), "[1, 2, 3, 5, 7]\n") << "brevora_disable_file_cache = " << setting;
	}
	// Here the delete row gives only data.parquet, which fits the files under x=1 and x=2 equally.
	// The scan has to fail, since picking either file could drop the wrong row.
	auto ambiguous = RunSql(ScanPrelude(server, "b", "lake") + "SELECT * FROM b.main.ambiguous;\n");
	EXPECT_NE(ambiguous.exit_code, 0);
	EXPECT_TRUE(Contains(ambiguous.err, "Brevora delete file row for 'data.parquet' matches several data files of the "
	                                    "snapshot equally well"))
	    << ambiguous.err;
}

TEST(ScanRead, StatisticsKeepFilesTheFilterCannotMatchUnread) {
	brevora_fake::FakeServer server;
	auto files = DataFiles(server, "sample", "main", "orders");
	// The total of four is what the "1/4" in the plan below refers to.
	ASSERT_EQ(files.size(), 4u);
	auto result = RunSql(ScanPrelude(server) + "SELECT id, customer_id FROM b.main.orders WHERE id = 5;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "5|1\n");
	int read = 0;
	for (auto &file : files) {
		// Counts files rather than requests, because one file may take several GETs.
		read += server.ObjectGets(file) > 0 ? 1 : 0;
	}
	EXPECT_EQ(read, 1) << "only the file whose id range holds 5 is fetched";

	auto explain = RunSql(ScanPrelude(server) + "EXPLAIN SELECT id FROM b.main.orders WHERE id = 5;\n");
	ASSERT_EQ(explain.exit_code, 0) << explain.err;
	EXPECT_TRUE(Contains(explain.out, "File Filters")) << explain.out;
	EXPECT_TRUE(Contains(explain.out, "1/4")) << explain.out;
}

// Orders needs no file at all, so nothing is signed for it. Inventory has delete files, so its
// record counts may include deleted rows and the scan must read to arrive at 4.
TEST(ScanRead, CountStarComesFromFileCountsOnlyWhenNoDeletesApply) {
	brevora_fake::FakeServer server;
	auto orders = TablePath(server, "sample", "main", "orders");
	auto inventory = TablePath(server, "sample", "main", "inventory");
	auto result = RunSql(ScanPrelude(server) + "SELECT count(*) FROM b.main.orders;\n"
	                                           "SELECT count(*) FROM b.main.inventory;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "100\n4\n");
	EXPECT_TRUE(server.JournalFor("POST", orders + "/sign-files").empty()) << "answered from the record counts";
	EXPECT_EQ(server.JournalFor("POST", inventory + "/sign-files").size(), 1u) << "deletes make the counts approximate";
}

TEST(ScanRead, NullTestsInListsAndNaNKeepOrDropFiles) {
	brevora_fake::ServerOptions options;
	// One file per row group of values, so each filter's file count shows what statistics decided.
	options.fixture_json = R"({"catalogs":[{"name":"lake","storage":{"kind":"s3","presigning":true},
	  "schemas":[{"name":"main","tables":[{
	  "name":"m","columns":[{"name":"id","type":"INTEGER"},{"name":"v","type":"DOUBLE"},{"name":"s","type":"VARCHAR"}],
	  "files":[{"path":"a.parquet","rows":[[1,1.5,"x"],[2,2.5,"y"]]},
	           {"path":"b.parquet","rows":[[10,null,null],[11,null,null]]},
	           {"path":"c.parquet","rows":[[20,"nan","z"],[21,3.5,null]]}]}]}]}]})";
	brevora_fake::FakeServer server(options);
	struct Case {
		std::string where;
		std::string rows;
		std::string scanning; // "kept/total" as EXPLAIN shows it
	};
	// The file id ranges are 1 to 2, 10 to 11 and 20 to 21. NaN is a value and not NULL, so id 20
	// passes v IS NOT NULL. For s = 'y', a.parquet is kept for its range x to y and b.parquet for
	// being all NULL, while the only value in c.parquet is z, which rules it out.
	std::vector<Case> cases = {
	    {"s IS NULL", "10\n11\n21\n", "2/3"},          // a.parquet has no NULL s
	    {"v IS NOT NULL", "1\n2\n20\n21\n", "2/3"},    // b.parquet has only NULL v
	    {"id IN (2, 11)", "2\n11\n", "2/3"},           // c.parquet holds neither
	    {"id IN (NULL, 5)", "", "0/3"},                // NULL never matches, 5 lies in no file
	    {"v = 'nan'::DOUBLE", "20\n", "3/3"},          // a NaN constant never prunes
	    {"s = 'y'", "2\n", "2/3"},                    // a column all NULL in a file keeps it for comparisons
	};
	for (auto &c : cases) {
		auto result = RunSql(ScanPrelude(server, "b", "lake") + "SELECT id FROM b.main.m WHERE " + c.where +
		                     " ORDER BY id;\nEXPLAIN SELECT id FROM b.main.m WHERE " + c.where + ";\n");
		ASSERT_EQ(result.exit_code, 0) << c.where << "\n" << result.err;
		auto out = result.out;
		// The plan follows the rows in the same output, so the text is cut where the plan's
		// heading starts. With no matching rows the part before it is empty, as the IN (NULL, 5)
		// case expects.
		auto plan = out.find("physical_plan");
		EXPECT_EQ(Rows(out.substr(0, plan == std::string::npos ? out.size() : plan)), c.rows) << c.where;
		// Searching the whole output is enough: the result rows are bare ids, so a text with a
		// slash can only come from the plan.
		EXPECT_TRUE(Contains(out, c.scanning)) << c.where << "\n" << out;
	}
}

} // namespace
