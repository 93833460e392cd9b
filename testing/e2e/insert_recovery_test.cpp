// Writes that fail part way: CREATE TABLE AS and CREATE OR REPLACE TABLE AS leave the server's
// tables as they found them (or say exactly what is where), and a write whose answer was lost
// after it went out says that the server may have applied it.
#include "insert_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace brevora_test;
using namespace brevora_scan_test;
using namespace brevora_insert_test;

namespace {

// Looked up as a substring of the error output, so it has to match the client's wording exactly.
const char *const MAY_HAVE_APPLIED = "the server may have applied it; check before running it again";

// Ends without a slash, which is the listing itself. Callers add one to match only requests below
// it, such as those for a single table.
std::string TablesPath(brevora_fake::FakeServer &server) {
	return "/federation/catalogs/" + std::to_string(server.CatalogId("lake")) + "/schemas/" +
	       std::to_string(server.SchemaId("lake", "main")) + "/tables";
}

//! The server's table names in lake.main, sorted.
std::string ServerTables(brevora_fake::FakeServer &server) {
	// Reads the server's own state instead of asking through a client, so a leftover table shows
	// even if the client would not list it.
	std::vector<std::string> names;
	auto state = server.State();
	for (auto &catalog : state["catalogs"]) {
		for (auto &schema : catalog["schemas"]) {
			if (catalog["name"] == "lake" && schema["name"] == "main") {
				for (auto &table : schema["tables"]) {
					names.push_back(table["name"].get<std::string>());
				}
			}
		}
	}
	std::sort(names.begin(), names.end());
	std::string joined;
	for (auto &name : names) {
		// The replacing table's random suffix is left out.
		auto suffix = name.find("__brevora_replacing_");
		// The marker is 20 characters long, so the cut falls right behind it:
		// "t__brevora_replacing_ab12" becomes "t__brevora_replacing_*". The expected lists can
		// then be fixed text although the suffix changes from run to run.
		joined += (joined.empty() ? "" : ",") + (suffix == std::string::npos ? name : name.substr(0, suffix + 20) + "*");
	}
	return joined;
}

// With `prefix` left at true the fault meets requests for any path that begins with `path`; false
// limits it to that one path. The body is a well-formed JSON error, so the client sees a proper
// refusal and not a broken answer.
brevora_fake::FaultSpec Fault(const std::string &method, const std::string &path, int status, bool prefix = true) {
	brevora_fake::FaultSpec fault;
	fault.method = method;
	fault.path = path;
	fault.prefix = prefix;
	fault.status = status;
	fault.headers = {{"Content-Type", "application/json"}};
	fault.body = R"({"code":"INJECTED","message":"injected"})";
	return fault;
}

TEST(InsertRecovery, AFailedCreateTableAsLeavesTheServersTablesAsTheyWereOrSaysWhere) {
	// The first five stand in the order in which a replacing statement passes them. A plain CREATE
	// TABLE AS has no old table to drop and nothing to rename, so its cases stop at the commit.
	enum Step { STAGING, UPLOAD, COMMIT, DROP_OLD, RENAME, COMMIT_AND_CLEANUP };
	struct Case {
		const char *name;
		const char *statement;
		Step step;
		const char *error;
		const char *tables_after;
		const char *t_after; // rows of b.main.t afterwards ("-" when it is gone)
	} cases[] = {
	    {"replace, staging fails", "CREATE OR REPLACE TABLE b.main.t AS SELECT 7 AS id;", STAGING,
	     "The table b.main.t was left as it was. The table b.main.t__brevora_replacing_", "m,p,t,v", "2"},
	    {"replace, upload fails", "CREATE OR REPLACE TABLE b.main.t AS SELECT 7 AS id;", UPLOAD,
	     "was dropped again", "m,p,t,v", "2"},
	    {"replace, commit fails", "CREATE OR REPLACE TABLE b.main.t AS SELECT 7 AS id;", COMMIT,
	     "was dropped again", "m,p,t,v", "2"},
	    {"replace, dropping the old table fails", "CREATE OR REPLACE TABLE b.main.t AS SELECT 7 AS id;", DROP_OLD,
	     "the new rows were written, but dropping the old table failed", "m,p,t,v", "2"},
	    {"replace, rename fails", "CREATE OR REPLACE TABLE b.main.t AS SELECT 7 AS id;", RENAME,
	     "the old table was dropped and the new rows are in the table b.main.t__brevora_replacing_",
	     "m,p,t__brevora_replacing_*,v", "-"},
	    {"plain, commit fails", "CREATE TABLE b.main.n AS SELECT 7 AS id;", COMMIT,
	     "The table b.main.n that this statement created was dropped again.", "m,p,t,v", "2"},
	    {"plain, commit and its clean-up fail", "CREATE TABLE b.main.n AS SELECT 7 AS id;", COMMIT_AND_CLEANUP,
	     "The table b.main.n that this statement created could not be dropped again", "m,n,p,t,v", "2"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		brevora_fake::FakeServer server(LakeOptions());
		// Two rows to begin with, while each replacement would bring one: a count of 2 afterwards
		// can only be the old table.
		server.RunSql("lake", "INSERT INTO t VALUES (1, 'a', 0.5), (2, 'b', 1.5)");
		// The trailing slash keeps the POST that creates a table, sent to the listing itself, out
		// of reach of these faults. They meet only what is sent for a table that already exists.
		auto tables = TablesPath(server) + "/";
		// Staging and commit are both POSTs below the same prefix. This fault with status 0 takes
		// up the first of them and lets it through, so that the 400 added after it meets the
		// commit.
		auto pass = Fault("POST", tables, 0);
		switch (c.step) {
		case STAGING:
			server.AddFault(Fault("POST", tables, 400));
			break;
		case UPLOAD:
			server.AddFault(Fault("PUT", "/storage/", 500));
			break;
		case COMMIT_AND_CLEANUP:
			// Fails the clean-up that follows the failed commit, which is why n stays in the list
			// of tables expected for this case.
			server.AddFault(Fault("DELETE", tables, 500));
			// fall through: the commit fails too
		case COMMIT:
			server.AddFault(pass); // the staging
			server.AddFault(Fault("POST", tables, 400));
			break;
		case DROP_OLD:
			// Matches the path of t alone. The new table lies under another path, so dropping it
			// again still works and the list ends as it began.
			server.AddFault(Fault("DELETE", TablePath(server, "lake", "main", "t"), 500, false));
			break;
		case RENAME:
			// By the time of the rename the old table is gone, so the rows exist only under the
			// temporary name and the error has to tell the user that name.
			server.AddFault(Fault("PATCH", tables, 500));
			break;
		}
		auto result = RunSql(Prelude(server) + c.statement);
		EXPECT_EQ(result.exit_code, 1) << result.out;
		EXPECT_TRUE(Contains(result.err, c.error)) << result.err;
		EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
		// A fault the statement never reached would otherwise strike the count query below.
		server.ClearFaults();
		EXPECT_EQ(ServerTables(server), c.tables_after);
		if (std::string(c.t_after) != "-") {
			auto rows = RunSql(Prelude(server) + "SELECT count(*) FROM b.main.t;\n");
			ASSERT_EQ(rows.exit_code, 0) << rows.err;
			EXPECT_EQ(Rows(rows.out), std::string(c.t_after) + "\n");
		}
	}
}

TEST(InsertRecovery, CreateOrReplaceSwapsTheTableOnlyOnceItsRowsAreIn) {
	brevora_fake::FakeServer server(LakeOptions());
	server.RunSql("lake", "INSERT INTO t VALUES (1, 'a', 0.5), (2, 'b', 1.5)");
	auto result = RunSql(Prelude(server) +
	                     "CREATE OR REPLACE TABLE b.main.t AS SELECT i AS id FROM range(3) r(i);\n"
	                     "SELECT count(*), sum(id) FROM b.main.t;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "3|3\n");
	EXPECT_EQ(ServerTables(server), "m,p,t,v");
	// The old table goes only after the new one holds the rows.
	std::vector<std::string> order;
	// Keeps only the commit, the drop and the rename; the requests that create the table and stage
	// its file are left out, so the expected order is exactly three methods long.
	for (auto &entry : server.JournalWithoutHistory()) {
		if (entry.method == "DELETE" || entry.method == "PATCH" || Contains(entry.path, "/commit")) {
			order.push_back(entry.method);
		}
	}
	EXPECT_EQ(order, (std::vector<std::string> {"POST", "DELETE", "PATCH"}));
}

TEST(InsertRecovery, AWriteWhoseAnswerWasLostSaysItMayHaveBeenApplied) {
	struct Case {
		const char *name;
		const char *statement;
		const char *method;
		const char *path; // empty: the table's commit
		// With 0 the server carries out the request and cuts its answer. With -1 the prepared
		// answer takes the place of the real one and nothing is applied. The client cannot tell
		// these apart, so both must give the same warning although rows_after differs.
		int64_t cut_after;
		const char *body; // with cut_after -1: a 200 answer with this body
		const char *rows_after;
	} cases[] = {
	    {"commit cut", "INSERT INTO b.main.t VALUES (1, 'a', 0.5);", "POST", "", 0, "", "1"},
	    {"commit answered with 5 bytes", "INSERT INTO b.main.t VALUES (1, 'a', 0.5);", "POST", "", -1, "{\"new", "0"},
	    {"fallback cut", "DELETE FROM b.main.t WHERE id = 1;", "POST", "/queries/run", 0, "", "0"},
	    {"server-mode insert cut",
	     "SET brevora_disable_local_execution = true;\nINSERT INTO b.main.t VALUES (1, 'a', 0.5);", "POST",
	     "/queries/run", 0, "", "1"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		brevora_fake::FakeServer server(LakeOptions());
		// The DELETE needs a row to remove; without it the 0 expected afterwards would prove
		// nothing.
		if (Contains(c.statement, "DELETE")) {
			server.RunSql("lake", "INSERT INTO t VALUES (1, 'a', 0.5)");
		}
		brevora_fake::FaultSpec fault;
		fault.method = c.method;
		// The commit path holds ids that are known only once this case's server exists, so the
		// table of cases leaves it empty.
		fault.path = *c.path ? c.path : TablePath(server, "lake", "main", "t") + "/commit";
		fault.cut_after = c.cut_after;
		if (c.cut_after < 0) {
			fault.status = 200;
			fault.headers = {{"Content-Type", "application/json"}};
			fault.body = c.body;
		}
		server.AddFault(fault);
		auto result = RunSql(Prelude(server) + c.statement + "\n");
		EXPECT_EQ(result.exit_code, 1) << result.out;
		EXPECT_TRUE(Contains(result.err, MAY_HAVE_APPLIED)) << result.err;
		EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
		auto rows = RunSql(Prelude(server) + "SELECT count(*) FROM b.main.t;\n");
		ASSERT_EQ(rows.exit_code, 0) << rows.err;
		// The count also catches a write sent twice: an insert that was applied and then repeated
		// would leave 2 rows, not 1.
		EXPECT_EQ(Rows(rows.out), std::string(c.rows_after) + "\n") << "what the server holds afterwards";
	}
}

TEST(InsertRecovery, ACommitAnsweredAfterTheTimeLimitSaysItMayHaveBeenApplied) {
	brevora_fake::FakeServer server(LakeOptions());
	auto commit = TablePath(server, "lake", "main", "t") + "/commit";
	brevora_fake::FaultSpec slow;
	slow.method = "POST";
	slow.path = commit;
	slow.delay_ms = 4000;
	server.AddFault(slow);
	// Sets up the secret, the attachment and the certificate itself instead of using Prelude,
	// because the secret needs its own time limit: 1000 ms against an answer held back for 4000.
	auto result = RunSql(server.CreateSecretSql("s", ", TIMEOUT_MS 1000") + server.AttachSql("s", "b", "lake") +
	                     "SET ca_cert_file = '" + server.CaBundle() + "';\nINSERT INTO b.main.t VALUES (1, 'a', 0.5);\n");
	EXPECT_EQ(result.exit_code, 1) << result.out;
	EXPECT_TRUE(Contains(result.err, MAY_HAVE_APPLIED)) << result.err;
	EXPECT_EQ(server.JournalFor("POST", commit).size(), 1u) << "a commit whose answer is late is not sent again";
	// The server finishes the commit after the client stopped waiting: the rows are there.
	for (int wait = 0; wait < 200 && server.JournalFor("POST", commit)[0].status == 0; wait++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	auto rows = RunSql(Prelude(server) + "SELECT count(*) FROM b.main.t;\n");
	ASSERT_EQ(rows.exit_code, 0) << rows.err;
	EXPECT_EQ(Rows(rows.out), "1\n");
}

TEST(InsertRecovery, ThreeSessionsReplacingOneTableLeaveOneReplacementAndNoTemporaryTable) {
	brevora_fake::FakeServer server(LakeOptions());
	server.RunSql("lake", "INSERT INTO t VALUES (1, 'a', 0.5), (2, 'b', 1.5)");
	for (int round = 1; round <= 4; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		ProcessResult results[3];
		std::vector<std::thread> sessions;
		for (int session = 0; session < 3; session++) {
			// `session` is copied because the loop goes on changing it; the rest may be held by
			// reference, as the threads are joined before the round ends. Each thread writes only
			// its own slot of `results`, so no lock is needed.
			sessions.emplace_back([&, session] {
				// Unique across rounds as well as sessions: session 1 of round 2 writes 21. A row
				// left from an earlier round is therefore never mistaken for one of this round.
				auto id = std::to_string(round * 10 + session);
				results[session] = RunSql(Prelude(server) + "CREATE OR REPLACE TABLE b.main.t AS SELECT " + id +
				                          " AS id;\n");
			});
		}
		for (auto &session : sessions) {
			session.join();
		}
		EXPECT_EQ(ServerTables(server), "m,p,t,v") << "one replacement under the name, nothing left beside it";
		auto rows = RunSql(Prelude(server) + "SELECT count(*), min(id) FROM b.main.t;\n");
		ASSERT_EQ(rows.exit_code, 0) << rows.err;
		auto held = Rows(rows.out);
		bool held_by_a_winner = false;
		for (int session = 0; session < 3; session++) {
			auto &result = results[session];
			EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
			if (result.exit_code == 0) {
				// More than one session may succeed, each replacing the table of the one before,
				// and only the last one's row remains. So it is enough that one success matches,
				// for example "1|21".
				held_by_a_winner = held_by_a_winner || held == "1|" + std::to_string(round * 10 + session) + "\n";
				continue;
			}
			// Losing the race is the only failure accepted; any other error fails the test.
			EXPECT_TRUE(Contains(result.err, "another statement replaced the table first")) << result.err;
			EXPECT_FALSE(Contains(result.err, "RENAME TO")) << "advice that cannot work: " << result.err;
		}
		// Stays false if all three sessions failed, so each round also demands at least one
		// success.
		EXPECT_TRUE(held_by_a_winner) << "b.main.t holds " << held << ", the rows of no statement that succeeded";
	}
}

} // namespace
