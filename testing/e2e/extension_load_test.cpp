// Loading the built extension file into the host: its functions, its settings, the metadata
// footer the engine checks, and what loading leaves behind.
#include "support/host_runner.hpp"

#include <gtest/gtest.h>
#include <openssl/opensslv.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>

using namespace brevora_test;

namespace {

// Gives the first path that is a regular file, or an empty string when there is none. The order of
// the list decides the answer on a machine with several of them. stat() follows symbolic links, so
// a link to a bundle counts.
std::string ExpectedDefaultBundle() {
	const char *candidates[] = {"/etc/ssl/certs/ca-certificates.crt",
	                            "/etc/pki/tls/certs/ca-bundle.crt",
	                            "/etc/ssl/ca-bundle.pem",
	                            "/etc/pki/tls/cacert.pem",
	                            "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
	                            "/etc/ssl/cert.pem"};
	for (auto path : candidates) {
		struct stat info;
		if (stat(path, &info) == 0 && S_ISREG(info.st_mode)) {
			return path;
		}
	}
	return "";
}

// Binary mode keeps the bytes unchanged, which the footer offsets depend on. A file that cannot be
// opened reads as an empty string.
std::string ReadFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const std::string &content) {
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << content;
}

} // namespace

TEST(ExtensionFunctions, AnswerTheirFixedTexts) {
	auto result = RunSql("SELECT brevora_version(), brevora_openssl_version(), brevora_default_ca_bundle();");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	// OPENSSL_VERSION_TEXT comes from the headers this test is compiled with, so the extension has
	// to report that same version text.
	EXPECT_EQ(result.out, "0.1.0-dev|" + std::string(OPENSSL_VERSION_TEXT) + "|" + ExpectedDefaultBundle() + "\n");
}

TEST(ExtensionFunctions, VersionOverManyRowsIsOneValuePerRow) {
	// 5000 rows do not fit in one of the engine's default 2048-row vectors, so the result spans
	// several chunks and must hold the same value in each.
	auto result = RunSql("SELECT count(*), count(DISTINCT v), min(v) FROM (SELECT brevora_version() v FROM range(5000));");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(result.out, "5000|1|0.1.0-dev\n");
}

TEST(ExtensionFunctions, DefaultCaBundleOverGivenCandidates) {
	auto dir = MakeTestDir("ca-candidates");
	// The text is no certificate, yet the path is expected back: being a regular file is enough.
	WriteFile(dir + "/bundle.pem", "not checked here");
	// One NULL argument makes the whole result NULL, even beside a path, while paths that lead to
	// no regular file give an empty string. The query's coalesce() prints NULL as text so that the
	// two stay apart.
	struct Case {
		std::string arguments;
		std::string expected;
	} cases[] = {
	    {"'a', NULL", "NULL"},
	    {"NULL", "NULL"},
	    {"'" + dir + "/missing.pem'", ""},
	    {"'" + dir + "/missing.pem', '" + dir + "/bundle.pem'", dir + "/bundle.pem"},
	    {"'" + dir + "', '" + dir + "/bundle.pem'", dir + "/bundle.pem"}, // a directory is not a bundle
	};
	for (auto &c : cases) {
		auto result = RunSql("SELECT coalesce(brevora_default_ca_bundle(" + c.arguments + "), 'NULL');");
		ASSERT_EQ(result.exit_code, 0) << c.arguments << ": " << result.err;
		EXPECT_EQ(result.out, c.expected + "\n") << c.arguments;
	}
	// Per row, from a table: NULL rows stay NULL beside answered ones.
	auto result = RunSql("SELECT coalesce(brevora_default_ca_bundle(p), 'NULL') FROM (VALUES ('" + dir +
	                     "/bundle.pem'), (NULL), ('" + dir + "/nope')) t(p);");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	// The last row's path does not exist: its empty string prints as a blank line, hence the
	// second newline at the end.
	EXPECT_EQ(result.out, dir + "/bundle.pem\nNULL\n\n");
}

TEST(ExtensionFunctions, DefaultCaBundleNeedsExternalAccess) {
	const std::string refusal = "Error: Permission Error: brevora_default_ca_bundle() probes the filesystem and requires "
	                            "external access. SET enable_external_access=true to allow it.\n";
	// Both forms are refused, the one without arguments and the one with a path the caller names.
	for (auto call : {"brevora_default_ca_bundle()", "brevora_default_ca_bundle('/etc/hosts')"}) {
		auto result = RunSql(std::string("SET enable_external_access=false; SELECT ") + call + ";");
		EXPECT_EQ(result.exit_code, 1) << call;
		EXPECT_EQ(result.err, refusal) << call;
	}
	// The version functions do not fall under the setting and still answer.
	auto result = RunSql("SET enable_external_access=false; SELECT brevora_version(), brevora_openssl_version() IS NOT NULL;");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(result.out, "0.1.0-dev|true\n");
}

TEST(ExtensionFunctions, CacheAndSnapshotFunctionsWithoutACatalog) {
	// With no brevora catalog attached brevora_cached runs its statement uncached, and the
	// snapshot functions report a missing table with the engine's own catalog error.
	struct Case {
		const char *call;
		int exit_code;
		const char *expected;
	} cases[] = {{"SELECT * FROM brevora_cached('SELECT 1')", 0, "1\n"},
	             {"SELECT * FROM brevora_cached('SELECT ?', 42)", 0, "42\n"},
	             {"SELECT brevora_snapshot_id('t')", 1, "Table with name t does not exist"},
	             {"SELECT brevora_snapshot_token('a', 'b')", 1, "Table with name a does not exist"}};
	for (auto &c : cases) {
		auto result = RunSql(std::string(c.call) + ";");
		EXPECT_EQ(result.exit_code, c.exit_code) << c.call << ": " << result.err;
		// An answer arrives on stdout and an error on stderr, so both are searched together, and a
		// substring leaves room for the text the engine puts around its message.
		EXPECT_NE((result.out + result.err).find(c.expected), std::string::npos) << c.call << ": " << result.err;
	}
}

TEST(ExtensionSettings, ListedWithTypesDefaultsAndDescriptions) {
	// Rows are compared by index, so they follow the query's ORDER BY name, and a new brevora
	// setting needs a row at its sorted place. The size cap 5368709120 is 5 * 1024 * 1024 * 1024,
	// or 5 GiB.
	struct Expected {
		const char *name;
		const char *type;
		const char *value;
		const char *description_start;
	} expected[] = {
	    {"brevora_cache_application", "VARCHAR", "", "Name this application so it gets its own query-cache database"},
	    {"brevora_cache_dir", "VARCHAR", "",
	     "Directory for the brevora query-cache database(s). Empty uses the platform cache directory + '/brevora'."},
	    {"brevora_cache_max_bytes", "BIGINT", "5368709120", "Approximate size cap (bytes) for the brevora query cache"},
	    {"brevora_disable_file_cache", "BOOLEAN", "false", "Disable brevora's cross-query file-cache reuse"},
	    {"brevora_disable_local_execution", "BOOLEAN", "false",
	     "Execute statements touching a brevora catalog on the server (POST /queries/run)"},
	    {"brevora_enable_query_cache", "BOOLEAN", "true", "Enable the brevora_cached() query-result cache"},
	    {"brevora_enable_query_history", "BOOLEAN", "true",
	     "Report queries touching a brevora catalog to the Brevora server's query history (best-effort). Set to false "
	     "to opt out."},
	    {"brevora_sign_files_batch_size", "BIGINT", "900", "Maximum number of file paths per POST /sign-files request."},
	    {"brevora_signed_url_open_margin_seconds", "BIGINT", "60", "Re-sign a cached presigned URL when it is within"},
	    {"brevora_signed_url_reuse_margin_seconds", "BIGINT", "120",
	     "Minimum remaining lifetime (seconds) a cached presigned URL must have to be reused."},
	};
	auto result = RunSql("SELECT name, input_type, value, description FROM duckdb_settings() "
	                     "WHERE name LIKE 'brevora%' ORDER BY name;");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	auto lines = Lines(result.out);
	// Stops on a different count, so the loop cannot index past `expected`.
	ASSERT_EQ(lines.size(), std::size(expected)) << result.out;
	for (size_t i = 0; i < lines.size(); i++) {
		// Descriptions are compared by their opening only; the text after it may change.
		auto prefix = std::string(expected[i].name) + "|" + expected[i].type + "|" + expected[i].value + "|" +
		              expected[i].description_start;
		EXPECT_EQ(lines[i].substr(0, prefix.size()), prefix);
	}
}

TEST(ExtensionSettings, SetResetAndNullGiveBackTheDefault) {
	// The directory is compared with '' inside the SQL, which prints true. A NULL would not give
	// true, and a bare empty value would print only a blank line.
	auto result = RunSql("SET brevora_sign_files_batch_size = 5;"
	                     "SELECT current_setting('brevora_sign_files_batch_size');"
	                     "RESET brevora_sign_files_batch_size;"
	                     "SELECT current_setting('brevora_sign_files_batch_size');"
	                     "SET brevora_cache_dir = '/tmp/x';"
	                     "RESET brevora_cache_dir;"
	                     "SELECT current_setting('brevora_cache_dir') = '';");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(result.out, "5\n900\ntrue\n");
}

// The engine refuses a file whose footer names another engine or platform, or that has none.
TEST(ExtensionFooter, MismatchedOrMissingFooterIsRefused) {
	auto original = ReadFile(ExtensionPath());
	// Without this check, subtracting 512 from a smaller unsigned size would wrap to a huge
	// offset.
	ASSERT_GT(original.size(), 512u);
	auto footer_at = original.size() - 512;
	// These checks pin the layout that the patches below rely on, with the engine version at
	// offset 160 and the platform at 192. If it moves, the test stops here and not with a
	// misleading refusal.
	ASSERT_EQ(original.substr(footer_at + 96, 3), "CPP");
	ASSERT_EQ(original.substr(footer_at + 160, 6), "v1.4.4");
	ASSERT_EQ(original.substr(footer_at + 192, 11), "linux_amd64");
	ASSERT_EQ(original.substr(footer_at + 224, 1), "4");
	EXPECT_EQ(original.substr(footer_at + 256), std::string(256, '\0'));

	auto dir = MakeTestDir("footer");
	// Returns a copy with one 32-byte field replaced, the offset counted from the footer's start.
	// Zero bytes pad the text, 26 of them after v1.5.5, so nothing of the old value remains and
	// the file keeps its length. `text` may be at most 32 bytes, or the bytes behind the field
	// would shift.
	auto patched = [&](size_t offset, const std::string &text) {
		auto copy = original;
		std::string field(32, '\0');
		field.replace(0, text.size(), text);
		copy.replace(footer_at + offset, 32, field);
		return copy;
	};
	struct Case {
		const char *name;
		std::string content;
		std::string message;
	} cases[] = {
	    {"other-engine", patched(160, "v1.5.5"),
	     "The file was built specifically for DuckDB version 'v1.5.5' and can only be loaded with that version of "
	     "DuckDB. (this version of DuckDB is 'v1.4.4')"},
	    {"other-platform", patched(192, "windows_amd64"),
	     "The file was built for the platform 'windows_amd64', but we can only load extensions built for platform "
	     "'linux_amd64'."},
	    {"no-footer", original.substr(0, footer_at),
	     "The file is not a DuckDB extension. The metadata at the end of the file is invalid"},
	};
	for (auto &c : cases) {
		// Each case has its own directory, so the file name stays the same and only the content
		// differs.
		auto path = dir + "/" + c.name + "/brevora.duckdb_extension";
		ASSERT_EQ(std::system(("mkdir -p " + dir + "/" + c.name).c_str()), 0);
		WriteFile(path, c.content);
		auto result = RunProcess({HostPath(), "-load", path, "-c", "SELECT 1"});
		EXPECT_EQ(result.exit_code, 1) << c.name;
		EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
	}
}

// Loading only registers: the process has the same threads and open files before and after.
TEST(ExtensionLoad, StartsNoThreadAndOpensNoFile) {
	auto result = RunProcess({HostPath(), "-resources", "-load", ExtensionPath(), "-c", "SELECT brevora_version()"});
	ASSERT_EQ(result.exit_code, 0) << result.err;
	std::vector<std::string> before, after;
	for (auto &line : Lines(result.err)) {
		const std::string b = "resources before load: ", a = "resources after load: ";
		// rfind with position 0 can match only at the start of the line, which makes it a prefix
		// test.
		if (line.rfind(b, 0) == 0) {
			before.push_back(line.substr(b.size()));
		} else if (line.rfind(a, 0) == 0) {
			after.push_back(line.substr(a.size()));
		}
	}
	// Two empty lists would compare equal, so missing resource lines have to fail here first.
	ASSERT_FALSE(before.empty());
	EXPECT_EQ(before, after);
	// Equality alone would accept a socket that was open both before and after; this rules that
	// out too.
	for (auto &entry : after) {
		EXPECT_EQ(entry.find("socket:"), std::string::npos) << entry;
	}
}
