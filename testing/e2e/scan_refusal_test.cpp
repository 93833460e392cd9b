// Scans that must be executed on the Brevora server are refused while the statement is planned:
// with a plain error naming the table, before any file is signed or read, and never as an
// internal error (which would invalidate the database). Tables that may be read locally are.
#include "support/fake_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;

namespace {

//! Requests that sign or read table data: none may follow a refusal.
int DataRequests(brevora_fake::FakeServer &server) {
	int count = 0;
	for (auto &entry : server.Journal()) {
		auto &path = entry.path;
		bool sign = path.size() >= 11 && path.compare(path.size() - 11, 11, "/sign-files") == 0;
		if (sign || path.rfind("/storage/", 0) == 0) {
			count++;
		}
	}
	return count;
}

std::string AttachedSql(brevora_fake::FakeServer &server) {
	return server.CreateSecretSql("s") + server.AttachSql("s", "b") + "SET ca_cert_file = '" + server.CaBundle() +
	       "';\n";
}

void ExpectRefusedBeforeReading(brevora_fake::FakeServer &server, const ProcessResult &result,
                                const std::string &message) {
	EXPECT_NE(result.exit_code, 0);
	EXPECT_TRUE(Contains(result.err, message)) << result.err;
	EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
	EXPECT_EQ(DataRequests(server), 0) << "a refused scan signs and reads nothing";
}

TEST(ScanRefusal, ProtectedTableIsRefusedWhereverItIsRead) {
	brevora_fake::FakeServer server;
	const std::string message = "Brevora table \"revenue\" is protected by a row-level policy for your active "
	                            "role, so it must be read through the Brevora server, which this build of the "
	                            "brevora extension cannot do yet.";
	for (auto statement : {
	         "SELECT * FROM b.finance.revenue;",
	         "SELECT count(*) FROM range(3) r JOIN b.finance.revenue t ON true;",
	         "WITH t AS (SELECT region FROM b.finance.revenue) SELECT * FROM t WHERE region = 'emea';",
	         "EXPLAIN ANALYZE SELECT total FROM b.finance.revenue;",
	     }) {
		server.ClearJournal();
		auto result = RunSql(AttachedSql(server) + statement);
		ExpectRefusedBeforeReading(server, result, message);
	}
	// A plain EXPLAIN runs nothing, so it shows the plan.
	server.ClearJournal();
	auto result = RunSql(AttachedSql(server) + "EXPLAIN SELECT total FROM b.finance.revenue;");
	EXPECT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(DataRequests(server), 0);
}

TEST(ScanRefusal, DisabledLocalExecutionRefusesWithItsRemedyAndTheRemedyWorks) {
	brevora_fake::FakeServer server;
	auto result = RunSql(AttachedSql(server) + "SET brevora_disable_local_execution = true;\n"
	                                     "SELECT count(*) FROM b.main.orders;\n");
	ExpectRefusedBeforeReading(server, result,
	                           "Brevora table \"orders\" must be read through the Brevora server because "
	                           "brevora_disable_local_execution is on, which this build of the brevora extension "
	                           "cannot do yet. SET brevora_disable_local_execution = false to read it locally.");

	result = RunSql(AttachedSql(server) + "SET brevora_disable_local_execution = true;\n"
	                                "SET brevora_disable_local_execution = false;\n"
	                                "SELECT count(*) FROM b.main.orders;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "100\n");
}

TEST(ScanRefusal, PreparedStatementIsRefusedOnceTheSettingChanges) {
	brevora_fake::FakeServer server;
	auto result = RunSql(AttachedSql(server) + "PREPARE p AS SELECT count(*) FROM b.main.orders;\n"
	                                     "EXECUTE p;\n"
	                                     "SET brevora_disable_local_execution = true;\n"
	                                     "EXECUTE p;\n");
	EXPECT_NE(result.exit_code, 0);
	EXPECT_EQ(Rows(result.out), "100\n") << "the first execution reads locally";
	EXPECT_TRUE(Contains(result.err, "because brevora_disable_local_execution is on")) << result.err;
	EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
}

TEST(ScanRefusal, WithoutTheOptimizerStepTheScanStillReadsNothing) {
	brevora_fake::FakeServer server;
	for (auto disable : {"SET disabled_optimizers = 'extension';\n", "SET enable_optimizer = false;\n"}) {
		for (auto statement : {"SELECT * FROM b.finance.revenue;\n",
		                       "SET brevora_disable_local_execution = true;\nSELECT * FROM b.main.orders;\n"}) {
			SCOPED_TRACE(std::string(disable) + statement);
			server.ClearJournal();
			auto result = RunSql(AttachedSql(server) + disable + statement);
			EXPECT_NE(result.exit_code, 0);
			EXPECT_TRUE(Contains(result.err, "optimizer")) << result.err;
			EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
			EXPECT_EQ(DataRequests(server), 0);
		}
	}
}

TEST(ScanRefusal, CatalogsThatCannotReadLocallyNameTheirReason) {
	struct Case {
		const char *label;
		brevora_fake::Json settings;
		bool presigning;
		const char *message;
	} cases[] = {
	    {"policy", {{"policy", {{"local_execution", "denied"}, {"local_result_cache", "allowed"}}}}, true,
	     "Brevora table \"t\" must be read through the Brevora server because the server's policy does not allow "
	     "local execution, which this build of the brevora extension cannot do yet."},
	    {"storage", brevora_fake::Json::object(), false,
	     "Brevora table \"t\" must be read through the Brevora server because its catalog's storage cannot presign "
	     "URLs, which this build of the brevora extension cannot do yet."},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.label);
		brevora_fake::ServerOptions options;
		options.fixture_json = std::string(R"({"catalogs": [{"name": "c", "storage": {"kind": "s3", "presigning": )") +
		                       (c.presigning ? "true" : "false") +
		                       R"(}, "schemas": [{"name": "main", "tables": [{"name": "t", "columns": )"
		                       R"([{"name": "id", "type": "INTEGER"}], "rows": [[1], [2]]}]}]}]})";
		brevora_fake::FakeServer server(options);
		if (!c.settings.empty()) {
			server.Settings(c.settings);
		}
		auto result = RunSql(AttachedSql(server) + "SELECT * FROM b.main.t;\n");
		ExpectRefusedBeforeReading(server, result, c.message);
		// SET brevora_disable_local_execution = false cannot help here, so it is not offered.
		EXPECT_FALSE(Contains(result.err, "SET brevora_disable_local_execution")) << result.err;
	}
}

} // namespace
