// INSERT and CREATE TABLE AS into server tables through the attached catalog: one staging
// slot, one upload and one commit per statement, the commit's answers from the server (stale
// snapshots, a dropped table, an expiring slot, an unavailable server), and tables that a
// row-level policy protects, whose rows travel as one SQL statement.
#include "insert_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <cstdlib>

using namespace brevora_test;
using namespace brevora_scan_test;
using namespace brevora_insert_test;

namespace {

// Filters the journal on the method alone, so a PUT to whatever path counts. A test that expects
// one entry therefore also rules out a second upload to some other place. The entries keep the
// journal's order.
std::vector<brevora_fake::JournalEntry> Puts(brevora_fake::FakeServer &server) {
	std::vector<brevora_fake::JournalEntry> puts;
	for (auto &entry : server.Journal()) {
		if (entry.method == "PUT") {
			puts.push_back(entry);
		}
	}
	return puts;
}

// Gives an empty list both for an empty directory and for one that cannot be opened.
// Subdirectories are listed by name but not entered, and the order is whatever readdir yields.
std::vector<std::string> FilesIn(const std::string &directory) {
	std::vector<std::string> names;
	if (auto dir = opendir(directory.c_str())) {
		while (auto entry = readdir(dir)) {
			std::string name = entry->d_name;
			if (name != "." && name != "..") {
				names.push_back(name);
			}
		}
		closedir(dir);
	}
	return names;
}

//! Points the host's temporary files at a directory of the test's own while it lives.
class TempDirScope {
public:
	// The environment belongs to the whole process, so the scope must be open before RunSql is
	// called and still open when the directory is inspected.
	explicit TempDirScope(const std::string &name) : directory(MakeTestDir(name)) {
		const char *old = std::getenv("TMPDIR");
		// Kept apart from old_value because an unset TMPDIR and one set to an empty string would
		// otherwise look the same to the destructor.
		had_old = old != nullptr;
		// The value is copied before setenv runs, since the pointer from getenv may not survive a
		// change to the same variable.
		old_value = old ? old : "";
		setenv("TMPDIR", directory.c_str(), 1);
	}
	~TempDirScope() {
		if (had_old) {
			setenv("TMPDIR", old_value.c_str(), 1);
		} else {
			unsetenv("TMPDIR");
		}
	}
	std::string directory;

private:
	bool had_old = false;
	std::string old_value;
};

// Answers the first count commits of the table with a 409 conflict. With count 4 the fifth commit
// gets the server's ordinary answer; with count 5 the fifth fails as well.
brevora_fake::FaultSpec StaleCommit(const std::string &path, int count) {
	brevora_fake::FaultSpec fault;
	fault.method = "POST";
	fault.path = path + "/commit";
	fault.status = 409;
	fault.headers = {{"Content-Type", "application/json"}};
	fault.body = R"({"code":"STALE_BASE_SNAPSHOT","message":"the table moved on"})";
	fault.count = count;
	return fault;
}

TEST(Insert, InsertSelectUploadsOneParquetFileAndCommitsItsRows) {
	brevora_fake::FakeServer server(LakeOptions());
	auto path = TablePath(server, "lake", "main", "t");
	auto result = RunSql(Prelude(server) +
	                     "INSERT INTO b.main.t SELECT i, 'n' || i, i / 8 FROM range(5000) r(i);\n"
	                     "SELECT count(*), sum(id), min(name), sum(x) FROM b.main.t;\n"
	                     "INSERT INTO b.main.t SELECT * FROM b.main.t WHERE id < 0;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	// The ids 0 to 4999 add up to 4999 * 5000 / 2 = 12497500, and i / 8 keeps its fraction, so x
	// adds up to 12497500 / 8 = 1562187.5.
	EXPECT_EQ(Rows(result.out), "5000|12497500|n0|1562187.5\n");
	EXPECT_FALSE(Contains(result.out + result.err, server.Token()));

	EXPECT_EQ(server.JournalFor("POST", path + "/files/staging").size(), 1u) << "the empty INSERT sent nothing";
	auto puts = Puts(server);
	ASSERT_EQ(puts.size(), 1u);
	EXPECT_EQ(puts[0].Header("Content-Type"), "application/vnd.apache.parquet");
	// The fixture's storage uses presigning, so the upload must not carry the catalog's
	// credentials along.
	EXPECT_FALSE(puts[0].HasHeader("Authorization"));
	auto commits = server.JournalFor("POST", path + "/commit");
	ASSERT_EQ(commits.size(), 1u);
	auto body = brevora_fake::Json::parse(commits[0].body);
	ASSERT_EQ(body["files"].size(), 1u);
	EXPECT_EQ(body["files"][0]["row_count"], 5000);
	// The size announced in the commit must equal the number of bytes the upload delivered.
	EXPECT_EQ(body["files"][0]["size_bytes"], puts[0].body_size);
	EXPECT_EQ(body["intent"], "APPEND");
}

TEST(Insert, ReturningColumnListsAndDefaults) {
	brevora_fake::FakeServer server(LakeOptions());
	auto result = RunSql(Prelude(server) +
	                     "INSERT INTO b.main.t VALUES (1, 'it''s', 0.5), (2, NULL, NULL) RETURNING id, name;\n"
	                     "INSERT INTO b.main.t (name, id) VALUES ('z', 9);\n"
	                     "INSERT INTO b.main.t SELECT * FROM b.main.t WHERE false RETURNING *;\n"
	                     "SELECT * FROM b.main.t ORDER BY id;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	// The first two lines come from RETURNING. The INSERT that selects no rows adds no line, and
	// the last three are the table itself, where row 9 shows that the column list is matched by
	// name and the omitted x becomes NULL.
	EXPECT_EQ(Rows(result.out), "1|it's\n2|NULL\n1|it's|0.5\n2|NULL|NULL\n9|z|NULL\n");
}

TEST(Insert, CommitOutcomesAndTheirCleanUp) {
	struct Case {
		const char *name;
		// Both stale cases end at five commits: four conflicts and a success, or five conflicts
		// and an error.
		int stale_commits;
		bool snapshot_missing;
		int commit_503;
		// Zero leaves the server's own expiry in place.
		int64_t staging_expiry_seconds;
		const char *error; // empty: the insert succeeds
		// Expected numbers of POST requests for a staging slot and for a commit. A renewed slot
		// shows up as a second staging request, while the retries after a stale commit reuse the
		// first slot.
		size_t stagings, commits;
	} cases[] = {
	    {"stale four times, then committed", 4, false, 0, 0, "", 1, 5},
	    {"stale five times", 5, false, 0, 0,
	     "Brevora INSERT: commit failed after 5 OCC retries (concurrent writer kept advancing the snapshot)", 1, 5},
	    {"table gone", 0, true, 0, 0,
	     "Brevora INSERT: target table was dropped or replaced on the server (TABLE_NOT_FOUND); the catalog cache has "
	     "been refreshed -- re-run the statement.",
	     1, 0},
	    {"slot expiring in 20 s is renewed", 0, false, 0, 20, "", 2, 1},
	    {"slot expiring in an hour is used", 0, false, 0, 3600, "", 1, 1},
	    {"503 on the commit is not resent", 0, false, 1, 0, "HTTP 503", 1, 1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A new server for each case keeps faults and settings from leaking into the next one.
		brevora_fake::FakeServer server(LakeOptions());
		// The pointer difference is the case's index, which gives each case a directory of its
		// own. It works because c is a reference into the array, not a copy.
		TempDirScope temp(std::string("insert_outcome_") + std::to_string(&c - cases));
		auto path = TablePath(server, "lake", "main", "t");
		if (c.stale_commits) {
			server.AddFault(StaleCommit(path, c.stale_commits));
		}
		if (c.snapshot_missing) {
			// The last field is the count, so this 404 is spent by the INSERT and the later
			// count(*) can read the table.
			server.AddFault({"GET", path + "/snapshot", false, 404, {{"Content-Type", "application/json"}},
			                 R"({"code":"TABLE_NOT_FOUND","message":"gone"})", 0, 1});
		}
		if (c.commit_503) {
			// With a single 503, a resent commit would get past the fault and succeed. One
			// journaled commit and zero rows therefore show that the client gave up.
			server.AddFault({"POST", path + "/commit", false, 503, {}, "unavailable", 0, c.commit_503});
		}
		if (c.staging_expiry_seconds) {
			server.Settings({{"staging_expiry_seconds", c.staging_expiry_seconds}});
		}
		auto result = RunSql(Prelude(server) + "INSERT INTO b.main.t VALUES (1, 'a', 0.5), (2, 'b', 1.5);\n");
		if (*c.error) {
			EXPECT_NE(result.exit_code, 0);
			EXPECT_TRUE(Contains(result.err, c.error)) << result.err;
		} else {
			EXPECT_EQ(result.exit_code, 0) << result.err;
		}
		EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
		EXPECT_EQ(server.JournalFor("POST", path + "/files/staging").size(), c.stagings);
		EXPECT_EQ(server.JournalFor("POST", path + "/commit").size(), c.commits);
		// Checked after failures as well as successes, and before temp goes out of scope.
		EXPECT_TRUE(FilesIn(temp.directory).empty()) << "no temporary file is left";

		// A second session reads the table back, so the count reflects what the server holds and
		// not what the writing session believed.
		auto count = RunSql(Prelude(server) + "SELECT count(*) FROM b.main.t;\n");
		ASSERT_EQ(count.exit_code, 0) << count.err;
		EXPECT_EQ(Rows(count.out), *c.error ? "0\n" : "2\n") << "rows are committed once or not at all";
	}
}

TEST(Insert, CreateTableAsCreatesTheTableWhenItRunsAndExplainCreatesNothing) {
	brevora_fake::FakeServer server(LakeOptions());
	auto tables = "/federation/catalogs/" + std::to_string(server.CatalogId("lake")) + "/schemas/" +
	              std::to_string(server.SchemaId("lake", "main")) + "/tables";
	// Runs on its own so that the journal can be read before a real CREATE adds to it.
	auto explained = RunSql(Prelude(server) + "EXPLAIN CREATE TABLE b.main.c AS SELECT 1 AS x;\n");
	ASSERT_EQ(explained.exit_code, 0) << explained.err;
	EXPECT_TRUE(Contains(explained.out, "BREVORA_INSERT"));
	EXPECT_TRUE(server.JournalFor("POST", tables).empty()) << "EXPLAIN created a table";

	auto result = RunSql(Prelude(server) +
	                     "CREATE TABLE b.main.e AS SELECT 1 AS x WHERE false;\n"
	                     "CREATE TABLE b.main.c AS SELECT i AS x, 'r' || i AS y FROM range(3) r(i);\n"
	                     "SELECT * FROM b.main.c ORDER BY x;\n"
	                     "SELECT count(*) FROM b.main.e;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "0|r0\n1|r1\n2|r2\n0\n");
	// Two, because the statement whose SELECT yields no rows must still create its table.
	EXPECT_EQ(server.JournalFor("POST", tables).size(), 2u);
}

TEST(Insert, PreparedInsertIsPlannedAgainWhenLocalExecutionIsSwitchedOff) {
	brevora_fake::FakeServer server(LakeOptions());
	auto path = TablePath(server, "lake", "main", "t");
	// The setting changes between the two executions, so a plan kept from the first would upload
	// and commit a second time.
	auto result = RunSql(Prelude(server) +
	                     "PREPARE ins AS INSERT INTO b.main.t VALUES ($1, 'p', 1.0);\n"
	                     "EXECUTE ins(1);\n"
	                     "SET brevora_disable_local_execution = true;\n"
	                     "EXECUTE ins(2);\n");
	EXPECT_NE(result.exit_code, 0);
	EXPECT_TRUE(Contains(result.err, "brevora_disable_local_execution is on for this catalog")) << result.err;
	EXPECT_EQ(server.JournalFor("POST", path + "/commit").size(), 1u) << "the second execution wrote nothing";
}

} // namespace
