// Encrypted database files written through the extension's encryption utility: they read back
// with the key, hold none of their rows in the clear, and refuse a wrong key.
#include "https_test_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;

namespace {

const std::string MARKER = "cleartext-marker-";

std::string Attach(const std::string &path, const std::string &key) {
	return "ATTACH '" + path + "' AS e (ENCRYPTION_KEY '" + key + "', ENCRYPTION_CIPHER 'GCM');\n";
}

TEST(HttpfsEncryption, EncryptedDatabaseRoundTripsAndHoldsNoPlaintext) {
	auto dir = MakeTestDir("httpfs-encryption");
	auto path = dir + "/enc.db";
	auto written = RunSql(Attach(path, "right-key") + "CREATE TABLE e.t AS SELECT '" + MARKER +
	                      "' || range AS s, range AS n FROM range(20000);\n"
	                      "INSERT INTO e.t VALUES ('" + MARKER + "wal-row', -1);\nDETACH e;\n");
	ASSERT_EQ(written.exit_code, 0) << written.err;

	// Written once more without a checkpoint, so the write-ahead log is encrypted as well.
	auto logged = RunSql("SET checkpoint_threshold = '1GB';\n" + Attach(path, "right-key") + "INSERT INTO e.t VALUES ('" +
	                     MARKER + "logged-row', -2);\n");
	ASSERT_EQ(logged.exit_code, 0) << logged.err;

	auto read = RunSql(Attach(path, "right-key") + "SELECT count(*), min(n), max(s) FROM e.t;\n");
	ASSERT_EQ(read.exit_code, 0) << read.err;
	EXPECT_EQ(Rows(read.out), "20002|-2|" + MARKER + "wal-row\n");

	for (auto file : {path, path + ".wal"}) {
		auto bytes = httpfs_test::ReadWholeFile(file);
		EXPECT_EQ(bytes.find(MARKER), std::string::npos) << file << " holds a row in the clear";
	}

	auto wrong = RunSql(Attach(path, "wrong-key") + "SELECT count(*) FROM e.t;\n");
	EXPECT_NE(wrong.exit_code, 0);
	EXPECT_FALSE(Contains(wrong.out, MARKER));
}

} // namespace
