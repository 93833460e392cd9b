// Scans that must be executed on the Brevora server are sent there and never read locally: no
// file is signed or read for them. What cannot reach the server (the routing pass switched off)
// is refused with a plain error, never an internal one (which would invalidate the database).
#include "support/fake_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;

namespace {

//! Requests that sign or read table data: none may follow a refusal.
int DataRequests(brevora_fake::FakeServer &server) {
	int count = 0;
	// Covers everything since the journal was last cleared, so callers clear it between statements
	// they want to judge separately.
	for (auto &entry : server.Journal()) {
		auto &path = entry.path;
		// The suffix is 11 characters long and follows the table's ids in the path. The length
		// test must come first, because size() - 11 would wrap around on a shorter path.
		bool sign = path.size() >= 11 && path.compare(path.size() - 11, 11, "/sign-files") == 0;
		if (sign || path.rfind("/storage/", 0) == 0) {
			count++;
		}
	}
	return count;
}

// Every RunSql call needs this prefix again, since each process starts without the secret and the
// attached catalog. The CA matters for the statements here that do read storage locally.
std::string AttachedSql(brevora_fake::FakeServer &server) {
	return server.CreateSecretSql("s") + server.AttachSql("s", "b") + "SET ca_cert_file = '" + server.CaBundle() +
	       "';\n";
}

// Expects a new server or a freshly cleared journal: an older /queries/run entry would satisfy the
// third check, and an older local read would break the last one. Both are needed, as correct rows
// alone do not tell where the scan ran.
void ExpectServedByTheServer(brevora_fake::FakeServer &server, const ProcessResult &result,
                             const std::string &rows) {
	EXPECT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), rows);
	EXPECT_FALSE(server.JournalFor("POST", "/queries/run").empty());
	EXPECT_EQ(DataRequests(server), 0) << "a scan the server executes signs and reads nothing";
}

// The protected table is read directly, joined to a local range and through a CTE. It holds one
// row, so joining it to range(3) ON true gives 3 * 1 = 3.
TEST(ScanRefusal, ProtectedTableIsReadThroughTheServerWhereverItIsRead) {
	brevora_fake::FakeServer server;
	struct Case {
		const char *statement;
		const char *rows;
	} cases[] = {
	    {"SELECT * FROM b.finance.revenue;", "emea|1250.5\n"},
	    {"SELECT count(*) FROM range(3) r JOIN b.finance.revenue t ON true;", "3\n"},
	    {"WITH t AS (SELECT region FROM b.finance.revenue) SELECT * FROM t WHERE region <> 'apac';", "emea\n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.statement);
		server.ClearJournal();
		ExpectServedByTheServer(server, RunSql(AttachedSql(server) + c.statement), c.rows);
	}
	server.ClearJournal();
	auto analyzed = RunSql(AttachedSql(server) + "EXPLAIN ANALYZE SELECT total FROM b.finance.revenue;");
	EXPECT_EQ(analyzed.exit_code, 0) << analyzed.err;
	// EXPLAIN ANALYZE really executes its statement, so exactly one query must reach the server.
	EXPECT_EQ(server.JournalFor("POST", "/queries/run").size(), 1u);
	EXPECT_EQ(DataRequests(server), 0);
	// A plain EXPLAIN runs nothing, so it shows the plan.
	server.ClearJournal();
	auto result = RunSql(AttachedSql(server) + "EXPLAIN SELECT total FROM b.finance.revenue;");
	EXPECT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(DataRequests(server), 0);
	EXPECT_TRUE(server.JournalFor("POST", "/queries/run").empty());
}

TEST(ScanRefusal, DisabledLocalExecutionSendsTheStatementAndTurningItOffReadsLocally) {
	brevora_fake::FakeServer server;
	auto result = RunSql(AttachedSql(server) + "SET brevora_disable_local_execution = true;\n"
	                                     "SELECT count(*) FROM b.main.orders;\n");
	ExpectServedByTheServer(server, result, "100\n");

	server.ClearJournal();
	// The setting is turned on and off within one session, so the last statement shows that the
	// switch leaves nothing behind. It asks for max(id) because count(*) can be answered from
	// record counts, and then the check for data requests would find none.
	result = RunSql(AttachedSql(server) + "SET brevora_disable_local_execution = true;\n"
	                                "SET brevora_disable_local_execution = false;\n"
	                                "SELECT max(id) FROM b.main.orders;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "100\n");
	EXPECT_TRUE(server.JournalFor("POST", "/queries/run").empty());
	EXPECT_GT(DataRequests(server), 0);
}

TEST(ScanRefusal, StatementPreparedBeforeTheModeChangesNeverReadsStorageAfterIt) {
	brevora_fake::FakeServer server;
	// The statement is prepared while local execution is still allowed, so its plan may already be
	// a local scan when the mode changes.
	auto result = RunSql(AttachedSql(server) + "PREPARE p AS SELECT max(id) FROM b.main.orders;\n"
	                                     "SET brevora_disable_local_execution = true;\n"
	                                     "EXECUTE p;\n");
	EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
	// Two outcomes are accepted, a plain error or the right answer, but storage stays untouched in
	// both. The journal is not cleared after PREPARE, so preparing must not sign files either.
	EXPECT_EQ(DataRequests(server), 0) << result.out << result.err;
	if (result.exit_code == 0) {
		EXPECT_EQ(Rows(result.out), "100\n");
	}
}

TEST(ScanRefusal, WithoutTheOptimizerStepTheScanStillReadsNothing) {
	brevora_fake::FakeServer server;
	// Either setting keeps the routing pass from running: the first drops only the optimizer steps
	// added by extensions, the second drops the whole optimizer. Each is tried with a protected
	// table and with an ordinary table under disabled local execution.
	for (auto disable : {"SET disabled_optimizers = 'extension';\n", "SET enable_optimizer = false;\n"}) {
		for (auto statement : {"SELECT * FROM b.finance.revenue;\n",
		                       "SET brevora_disable_local_execution = true;\nSELECT * FROM b.main.orders;\n"}) {
			SCOPED_TRACE(std::string(disable) + statement);
			server.ClearJournal();
			auto result = RunSql(AttachedSql(server) + disable + statement);
			EXPECT_NE(result.exit_code, 0);
			// The message has to mention the optimizer, so that the user can tell which kind of
			// setting caused the refusal.
			EXPECT_TRUE(Contains(result.err, "optimizer")) << result.err;
			EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
			EXPECT_EQ(DataRequests(server), 0);
		}
	}
}

TEST(ScanRefusal, CatalogsThatCannotReadLocallyAreReadThroughTheServer) {
	// Two separate reasons rule out a local read: a policy that denies it although the storage can
	// presign, and a storage that cannot presign although no policy is set.
	struct Case {
		const char *label;
		brevora_fake::Json settings;
		bool presigning;
	} cases[] = {
	    {"policy", {{"policy", {{"local_execution", "denied"}, {"local_result_cache", "allowed"}}}}, true},
	    {"storage", brevora_fake::Json::object(), false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.label);
		brevora_fake::ServerOptions options;
		options.fixture_json = std::string(R"({"catalogs": [{"name": "c", "storage": {"kind": "s3", "presigning": )") +
		                       (c.presigning ? "true" : "false") +
		                       R"(}, "schemas": [{"name": "main", "tables": [{"name": "t", "columns": )"
		                       R"([{"name": "id", "type": "INTEGER"}], "rows": [[1], [2]]}]}]}]})";
		// Presigning is part of the fixture the server is built from, so each case needs a server
		// of its own.
		brevora_fake::FakeServer server(options);
		if (!c.settings.empty()) {
			server.Settings(c.settings);
		}
		auto result = RunSql(AttachedSql(server) + "SELECT * FROM b.main.t ORDER BY id;\n");
		ExpectServedByTheServer(server, result, "1\n2\n");
	}
}

} // namespace
