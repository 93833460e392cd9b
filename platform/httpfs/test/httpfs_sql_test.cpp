// The https file system as a user's process meets it: through the SQL host, loaded from the
// extension directory by the engine's autoloading or by LOAD httpfs.
#include "https_test_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace httpfs_test;

namespace {

// Sum and maximum follow from ids 0 to 49999: 49999 * 50000 / 2 = 1249975000, and labels compare
// as text, so "row 9999" sorts after "row 49999" because '9' is greater than '4'.
const char *EXPECTED_ROWS = "50000|1249975000|row 9999\n";

// The certificates and the Parquet bytes are made once for the suite and shared by its tests,
// while each test gets a server of its own, so request counts and extra served paths do not leak
// from one test into the next.
class HttpfsSql : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		dir = new std::string(MakeTestDir("httpfs-sql"));
		certificates = new TestCertificates(TestCertificates::Create(*dir, "trusted"));
		auto parquet = *dir + "/f.parquet";
		// The file is written by the engine under test itself, with local SQL only, so no server
		// is needed yet. Small row groups split the 50000 rows, which gives a reader separate
		// parts to ask for.
		auto made = RunSql("COPY (SELECT range AS id, 'row ' || range AS label FROM range(50000)) TO '" + parquet +
		                   "' (FORMAT parquet, ROW_GROUP_SIZE 5000);");
		// A failed ASSERT returns from this function at once, so content is assigned only when the
		// file was really written.
		ASSERT_EQ(made.exit_code, 0) << made.err;
		content = new std::string(ReadWholeFile(parquet));
	}
	static void TearDownTestSuite() {
		delete content;
		delete certificates;
		delete dir;
	}

	void SetUp() override {
		server = std::make_unique<HttpsTestServer>(*certificates);
		// The ETag value includes its own double quotes, as the header requires.
		server->Serve("/f.parquet", ServedFile {*content, "\"v1\"", "Wed, 21 Oct 2026 07:28:00 GMT"});
	}

	// The path is appended to the server's address as it stands, so callers may add a query string
	// to it. It must not contain a single quote, since it is placed in an SQL literal.
	std::string Query(const std::string &path) {
		return "SELECT count(*), sum(id), max(label) FROM read_parquet('" + server->Url(path) + "');";
	}
	std::string SetCa(const std::string &file) {
		return "SET ca_cert_file='" + file + "';";
	}

	static std::string *dir;
	static TestCertificates *certificates;
	static std::string *content;
	std::unique_ptr<HttpsTestServer> server;
};

std::string *HttpfsSql::dir;
TestCertificates *HttpfsSql::certificates;
std::string *HttpfsSql::content;

} // namespace

// The same count runs before and after SET ca_cert_file: 0, then 1. The setting alone therefore
// loads the extension, before any https path is read.
TEST_F(HttpfsSql, AutoloadedWithoutLoadAndReadsByRanges) {
	const std::string loaded = "SELECT count(*) FROM duckdb_extensions() WHERE extension_name = 'httpfs' AND loaded;";
	auto result = RunSql(loaded + SetCa(certificates->ca_file) + loaded + Query("/f.parquet") +
	                     "SELECT install_path LIKE '%/v1.4.4/linux_amd64/httpfs.duckdb_extension' FROM "
	                     "duckdb_extensions() WHERE extension_name = 'httpfs' AND loaded;");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(result.out, std::string("0\n1\n") + EXPECTED_ROWS + "true\n");

	auto requests = server->Requests();
	EXPECT_GE(server->Count("HEAD"), 1u);
	EXPECT_GE(server->Count("GET"), 1u);
	for (auto &request : requests) {
		if (request.method == "GET") {
			// rfind with start position 0 can match only at the beginning, so this is a prefix
			// test: a GET without a Range header has an empty range and fails here.
			EXPECT_EQ(request.range.rfind("bytes=", 0), 0u) << request.path;
			EXPECT_EQ(request.status, 206) << request.range;
		}
	}
}

// After an explicit LOAD the setting must exist with an empty default, which is why nothing
// follows the bar in "VARCHAR|".
TEST_F(HttpfsSql, LoadHttpfsRegistersTheFileSystemAndTheCaSetting) {
	auto result = RunSql("LOAD httpfs;"
	                     "SELECT loaded FROM duckdb_extensions() WHERE extension_name = 'httpfs';"
	                     "SELECT input_type, value FROM duckdb_settings() WHERE name = 'ca_cert_file';" +
	                     SetCa(certificates->ca_file) + Query("/f.parquet"));
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(result.out, std::string("true\nVARCHAR|\n") + EXPECTED_ROWS);
}

// The engine keeps the blocks it read; a repeated query only re-checks the object's version.
TEST_F(HttpfsSql, RepeatedQueryRevalidatesAndReadsNoBodyAgain) {
	// The first run measures what one query costs; the second is compared with it, so no request
	// count is written into the test.
	auto once = RunSql(SetCa(certificates->ca_file) + Query("/f.parquet"));
	ASSERT_EQ(once.exit_code, 0) << once.err;
	auto gets_once = server->Count("GET");
	auto heads_once = server->Count("HEAD");
	// Without at least one GET here, the later equality could hold as 0 == 0 and prove nothing.
	ASSERT_GE(gets_once, 1u);

	server->ClearRequests();
	auto twice = RunSql(SetCa(certificates->ca_file) + Query("/f.parquet") + Query("/f.parquet"));
	ASSERT_EQ(twice.exit_code, 0) << twice.err;
	EXPECT_EQ(twice.out, std::string(EXPECTED_ROWS) + EXPECTED_ROWS);
	EXPECT_EQ(server->Count("GET"), gets_once);
	// Equal GETs with more HEADs show that the second query did ask the server about the file,
	// instead of skipping the check altogether.
	EXPECT_GT(server->Count("HEAD"), heads_once);
}

// The served files differ only in the status they answer with; /missing.parquet is never served,
// so it gets the server's 404.
TEST_F(HttpfsSql, ErrorAnswersCarryStatusAndReasonWithoutTheSignature) {
	server->Serve("/forbidden.parquet", ServedFile {*content, "\"v1\"", "", 403});
	server->Serve("/unauthorized.parquet", ServedFile {*content, "\"v1\"", "", 401});
	server->Serve("/broken.parquet", ServedFile {*content, "\"v1\"", "", 500});
	struct Case {
		std::string path;
		std::string status;
		std::string text;
	} cases[] = {
	    {"/forbidden.parquet", "403", "(HTTP 403 Forbidden)"},
	    {"/missing.parquet", "404", "(HTTP 404 Not Found)"},
	    {"/unauthorized.parquet", "401", "(HTTP 401 Unauthorized)"},
	    {"/broken.parquet", "500", "(HTTP 500 Internal Server Error)"},
	};
	for (auto &c : cases) {
		auto signed_path = c.path + "?X-Amz-Expires=60&X-Amz-Signature=topsecret";
		auto result = RunSql(SetCa(certificates->ca_file) + Query(signed_path), {"-extra-info"});
		EXPECT_EQ(result.exit_code, 1) << c.path;
		// The closing quote comes directly after the path, so the expected text matches only if
		// the whole query string was cut from the URL.
		EXPECT_NE(result.err.find("error on '" + server->Url(c.path) + "' " + c.text), std::string::npos)
		    << c.path << ": " << result.err;
		EXPECT_NE(result.err.find("extra_info status_code=" + c.status), std::string::npos) << result.err;
		// The engine quotes the statement itself under the message; the message keeps the signature out.
		auto message = Lines(result.err)[0];
		EXPECT_EQ(message.find("topsecret"), std::string::npos) << message;
	}
}

// The three cases differ only in the SQL run first: nothing, a CA that did not sign the server's
// certificate, and a CA path that does not exist.
TEST_F(HttpfsSql, UntrustedCertificateIsRefused) {
	auto other = TestCertificates::Create(*dir, "other");
	struct Case {
		std::string name;
		std::string setup;
		std::string text;
	} cases[] = {
	    {"system trust store", "", "SSL certificate problem"},
	    {"another CA", SetCa(other.ca_file), "SSL certificate problem"},
	    {"missing CA file", SetCa(*dir + "/no-such-ca.pem"), "no-such-ca.pem"},
	};
	for (auto &c : cases) {
		auto result = RunSql(c.setup + Query("/f.parquet"));
		EXPECT_EQ(result.exit_code, 1) << c.name;
		EXPECT_NE(result.err.find(c.text), std::string::npos) << c.name << ": " << result.err;
	}
	// Verification fails during the TLS handshake, before any HTTP request is sent, so the server
	// has nothing to record.
	EXPECT_TRUE(server->Requests().empty());
}

// Trust stores are parsed once and shared, and connections are kept alive between statements; a
// statement after a change of ca_cert_file still verifies against the new file, not a kept-alive
// connection's.
TEST_F(HttpfsSql, ChangedCaFileTakesEffectForTheNextStatement) {
	auto other = TestCertificates::Create(*dir, "changed");
	auto result = RunSql(SetCa(certificates->ca_file) + Query("/f.parquet") + SetCa(other.ca_file) +
	                     Query("/f.parquet"));
	EXPECT_EQ(result.exit_code, 1);
	// Output holds one result row although two queries ran: the first succeeded, and only the one
	// after the CA change failed.
	EXPECT_EQ(result.out, EXPECTED_ROWS);
	EXPECT_NE(result.err.find("SSL certificate problem"), std::string::npos) << result.err;

	// The opposite direction: a CA that would fail is set first but replaced before any https
	// read, so it must leave no trace in the later query.
	auto back = RunSql(SetCa(other.ca_file) + "SELECT 1;" + SetCa(certificates->ca_file) + Query("/f.parquet"));
	EXPECT_EQ(back.exit_code, 0) << back.err;
	EXPECT_EQ(back.out, std::string("1\n") + EXPECTED_ROWS);
}
