// Whom the extension trusts now that each CA bundle is parsed once per process and shared: every
// attached catalog still verifies against its own secret's bundle, a wrong authority is still
// refused, and a scan's many threads verify their connections against one store together.
#include "scan_test_support.hpp"
#include "support/host_runner.hpp"
#include "support/test_ca.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace brevora_test;
using namespace brevora_scan_test;

namespace {

const char *const WIDE_FIXTURE = R"json({"catalogs": [{"name": "wide", "storage": {"kind": "s3", "presigning": true},
  "schemas": [{"name": "main", "tables": [{"name": "t", "files_per_snapshot": 48,
    "columns": [{"name": "id", "type": "BIGINT"}], "rows_sql": "SELECT i FROM range(48000) t(i)"}]}]}]})json";

std::string ReadFile(const std::string &path) {
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

//! The machine's CA bundle with the test authority added: as large as a user's default trust.
std::string SystemSizedBundle(const std::string &dir, const std::string &test_ca) {
	std::string system;
	for (auto candidate : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
		system = ReadFile(candidate);
		if (!system.empty()) {
			break;
		}
	}
	EXPECT_NE(system.find("BEGIN CERTIFICATE"), std::string::npos) << "no system CA bundle";
	auto path = dir + "/system-sized.pem";
	std::ofstream(path, std::ios::trunc) << system << "\n" << ReadFile(test_ca);
	return path;
}

std::string SecretSql(brevora_fake::FakeServer &server, const std::string &name, const std::string &ca_bundle) {
	return "CREATE SECRET " + name + " (TYPE brevora, ENDPOINT '" + server.Endpoint() + "', TOKEN '" +
	       server.Token() + "', CA_BUNDLE '" + ca_bundle + "');\n";
}

} // namespace

TEST(TlsTrust, EachCatalogVerifiesAgainstItsOwnCaBundle) {
	brevora_fake::FakeServer server;
	auto dir = MakeTestDir("tls-trust-own-bundle");
	auto other_authority = brevora_fake::EnsureTestTls(dir + "/other").ca_cert;
	auto system_sized = SystemSizedBundle(dir, server.CaBundle());
	const std::string count = "SELECT count(*) FROM b1.main.customers;\n";

	// The right bundle is parsed and in use when a catalog with another authority's bundle comes.
	auto wrong = RunSql(SecretSql(server, "s_right", server.CaBundle()) +
	                    SecretSql(server, "s_wrong", other_authority) + "ATTACH 'brevora:s_right' AS b1 (TYPE brevora);\n" +
	                    count + "ATTACH 'brevora:s_wrong' AS b2 (TYPE brevora);\n");
	EXPECT_EQ(wrong.exit_code, 1);
	EXPECT_EQ(Rows(wrong.out), "5\n");
	EXPECT_TRUE(Contains(wrong.err, "SSL certificate problem")) << wrong.err;
	EXPECT_FALSE(Contains(wrong.out + wrong.err, server.Token()));

	// Two bundles that both hold the authority: each catalog reads through its own.
	auto both = RunSql(SecretSql(server, "s_system", system_sized) + SecretSql(server, "s_right", server.CaBundle()) +
	                   "ATTACH 'brevora:s_system' AS b1 (TYPE brevora);\n"
	                   "ATTACH 'brevora:s_right' AS b2 (TYPE brevora);\n"
	                   "SET ca_cert_file = '" + system_sized + "';\n" + count +
	                   "SELECT count(*) FROM b2.main.customers;\n");
	EXPECT_EQ(both.exit_code, 0) << both.err;
	EXPECT_EQ(Rows(both.out), "5\n5\n");
}

TEST(TlsTrust, ManyScanThreadsVerifyAgainstOneStore) {
	brevora_fake::ServerOptions options;
	options.fixture_json = WIDE_FIXTURE;
	brevora_fake::FakeServer server(options);
	auto bundle = SystemSizedBundle(MakeTestDir("tls-trust-threads"), server.CaBundle());
	const std::string scan = "SELECT count(*), sum(id) FROM b.main.t;\n";
	auto result = RunSql(SecretSql(server, "s", bundle) + "ATTACH 'brevora:s' AS b (TYPE brevora);\n"
	                     "SET ca_cert_file = '" + bundle + "';\n"
	                     "SET threads = 16;\n"
	                     "SET enable_external_file_cache = false;\n" + scan + scan + scan);
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "48000|1151976000\n48000|1151976000\n48000|1151976000\n");
}
