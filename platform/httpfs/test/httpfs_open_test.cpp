// Opening and reading through the engine's file system in this process, with the built
// extension file loaded: what an extension that opens presigned URLs relies on.
#include "https_test_server.hpp"
#include "support/host_runner.hpp"

#include "duckdb.hpp"
#include "duckdb/common/error_data.hpp"
#include "duckdb/common/file_system.hpp"
#include "duckdb/common/open_file_info.hpp"
#include "duckdb/common/types/timestamp.hpp"
#include "duckdb/main/client_context.hpp"

#include <gtest/gtest.h>

using namespace httpfs_test;

namespace {

// Letters advance by 7 and shift by one more after every 26 bytes: index 0 is 'a', index 1 is 'h'
// and index 26 is 'b', not 'a' again. The sequence repeats only after 676 bytes, so a read from a
// slightly wrong offset does not match.
std::string Pattern(size_t size) {
	std::string content(size, '\0');
	for (size_t i = 0; i < size; i++) {
		content[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
	}
	return content;
}

// Gives each test its own server, in-memory database and connection, so that requests, cached
// blocks and settings do not carry over. Only the directory and the certificates are shared by the
// suite.
class HttpfsOpen : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		dir = new std::string(brevora_test::MakeTestDir("httpfs-open"));
		certificates = new TestCertificates(TestCertificates::Create(*dir, "open"));
	}
	static void TearDownTestSuite() {
		delete certificates;
		delete dir;
	}

	void SetUp() override {
		server = std::make_unique<HttpsTestServer>(*certificates);
		// Tests that need other behaviour serve their own file, some of them under this same path.
		server->Serve("/data.bin", ServedFile {content, "\"server-etag\"", "Wed, 21 Oct 2026 07:28:00 GMT"});
		duckdb::DBConfig config;
		// Lets the locally built extension load from the test's directory although it carries no
		// signature.
		config.options.allow_unsigned_extensions = true;
		config.SetOptionByName("extension_directory", duckdb::Value(brevora_test::ExtensionDir()));
		db = std::make_unique<duckdb::DuckDB>(nullptr, &config);
		con = std::make_unique<duckdb::Connection>(*db);
		// Does two jobs: it makes the client trust the test server's certificate, and it loads the
		// extension, so that a direct OpenFile on an https URL finds a file system for it.
		Run("SET ca_cert_file='" + certificates->ca_file + "'");
	}

	// ASSERT_FALSE needs a function that returns void, and on failure it leaves only Run, not the
	// test that called it.
	void Run(const std::string &sql) {
		auto result = con->Query(sql);
		ASSERT_FALSE(result->HasError()) << sql << ": " << result->GetError();
	}

	// Taken from the connection's context rather than the database, so opens see the session's
	// settings, ca_cert_file among them.
	duckdb::FileSystem &Fs() {
		return duckdb::FileSystem::GetFileSystem(*con->context);
	}

	duckdb::unique_ptr<duckdb::FileHandle> Open(const std::string &path,
	                                            std::map<std::string, duckdb::Value> options = {}) {
		duckdb::OpenFileInfo info(server->Url(path));
		// Without options extended_info stays null, which is how a plain open by URL looks.
		if (!options.empty()) {
			info.extended_info = duckdb::make_shared_ptr<duckdb::ExtendedOpenFileInfo>();
			for (auto &option : options) {
				info.extended_info->options[option.first] = option.second;
			}
		}
		return Fs().OpenFile(info, duckdb::FileFlags::FILE_FLAGS_READ);
	}

	static std::string *dir;
	static TestCertificates *certificates;
	const std::string content = Pattern(100000);
	// Members are destroyed in reverse order, so the connection and the database go away while the
	// server is still there.
	std::unique_ptr<HttpsTestServer> server;
	std::unique_ptr<duckdb::DuckDB> db;
	std::unique_ptr<duckdb::Connection> con;
};

std::string *HttpfsOpen::dir;
TestCertificates *HttpfsOpen::certificates;

// Differs from the Last-Modified time the server sends, so a test can tell which of the two was
// reported.
const auto GIVEN_TIME = duckdb::Timestamp::FromEpochSeconds(1700000000);

} // namespace

// With size, ETag and time given, the open asks the server nothing and reports what it was given.
TEST_F(HttpfsOpen, ExtendedOpenInformationNeedsNoMetadataRequest) {
	// The size may come as a signed or an unsigned integer. 99000 is not the real length of
	// 100000, which shows that the given value is used unchecked.
	for (auto size : {duckdb::Value::BIGINT(99000), duckdb::Value::UBIGINT(99000)}) {
		server->ClearRequests();
		auto handle = Open("/data.bin", {{"file_size", size},
		                                 {"etag", duckdb::Value("given-etag")},
		                                 {"last_modified", duckdb::Value::TIMESTAMP(GIVEN_TIME)}});
		ASSERT_TRUE(handle);
		EXPECT_TRUE(server->Requests().empty()) << size.type().ToString();
		EXPECT_EQ(handle->GetFileSize(), 99000u);
		EXPECT_EQ(Fs().GetVersionTag(*handle), "given-etag");
		EXPECT_EQ(Fs().GetLastModifiedTime(*handle), GIVEN_TIME);
	}
}

// Anything less than all three still asks once; what was given wins over the server's answer.
TEST_F(HttpfsOpen, MissingOpenInformationIsAskedWithOneHead) {
	// A typed NULL counts as missing: the last case still needs the HEAD for its time, yet keeps
	// the size and ETag it was given.
	struct Case {
		std::string name;
		std::map<std::string, duckdb::Value> options;
		duckdb::idx_t size;
		std::string etag;
	} cases[] = {
	    {"none", {}, 100000, "\"server-etag\""},
	    {"size only", {{"file_size", duckdb::Value::BIGINT(5)}}, 5, "\"server-etag\""},
	    {"NULL time",
	     {{"file_size", duckdb::Value::BIGINT(5)},
	      {"etag", duckdb::Value("given")},
	      {"last_modified", duckdb::Value(duckdb::LogicalType::TIMESTAMP)}},
	     5,
	     "given"},
	};
	for (auto &c : cases) {
		server->ClearRequests();
		auto handle = Open("/data.bin", c.options);
		ASSERT_TRUE(handle) << c.name;
		EXPECT_EQ(server->Count("HEAD"), 1u) << c.name;
		EXPECT_EQ(server->Count("GET"), 0u) << c.name;
		EXPECT_EQ(handle->GetFileSize(), c.size) << c.name;
		EXPECT_EQ(Fs().GetVersionTag(*handle), c.etag) << c.name;
		// The server's "Wed, 21 Oct 2026 07:28:00 GMT" in epoch seconds, since none of the cases
		// gives a usable time.
		EXPECT_EQ(duckdb::Timestamp::GetEpochSeconds(Fs().GetLastModifiedTime(*handle)), 1792567680) << c.name;
	}
}

// A URL presigned for GET alone refuses HEAD; the size then comes from a one-byte ranged GET.
TEST_F(HttpfsOpen, RefusedHeadFallsBackToARangedGet) {
	ServedFile file {content, "\"e\"", "Wed, 21 Oct 2026 07:28:00 GMT"};
	// Only HEAD is refused; a GET of the same path is still answered.
	file.head_status = 403;
	server->Serve("/get-only.bin", file);
	auto handle = Open("/get-only.bin");
	EXPECT_EQ(handle->GetFileSize(), content.size());
	EXPECT_EQ(Fs().GetVersionTag(*handle), "\"e\"");
	auto requests = server->Requests();
	// The refused HEAD comes first, then the GET. Its body is a single byte, so the full size has
	// to come from the headers of the answer.
	ASSERT_EQ(requests.size(), 2u);
	EXPECT_EQ(requests[1].range, "bytes=0-0");
}

// An expired presigned URL is only found out at the first read, whose error must name the status.
TEST_F(HttpfsOpen, RefusedReadRaisesAnHttpErrorWithStatusAndReason) {
	ServedFile file {content, "\"e\"", ""};
	file.status = 403;
	server->Serve("/expired.bin", file);
	// All three values are given, so the open sends nothing and succeeds even though the server
	// would refuse it.
	auto handle = Open("/expired.bin?X-Amz-Signature=topsecret",
	                   {{"file_size", duckdb::Value::BIGINT(100000)},
	                    {"etag", duckdb::Value("\"e\"")},
	                    {"last_modified", duckdb::Value::TIMESTAMP(GIVEN_TIME)}});
	char buffer[16];
	try {
		handle->Read(buffer, sizeof(buffer), 0);
		FAIL() << "the read succeeded";
	} catch (std::exception &ex) {
		// ErrorData recovers the exception's type and extra fields, which code that reacts to an
		// expired URL can test without parsing the message.
		duckdb::ErrorData error(ex);
		EXPECT_EQ(error.Type(), duckdb::ExceptionType::HTTP);
		// The expected URL ends before the '?', so the signature in the query string does not
		// reach the error text.
		EXPECT_EQ(error.RawMessage(), "HTTP GET error on '" + server->Url("/expired.bin") + "' (HTTP 403 Forbidden)");
		EXPECT_EQ(error.ExtraInfo().at("status_code"), "403");
	}
	EXPECT_EQ(server->Count("HEAD"), 0u);
}

TEST_F(HttpfsOpen, ReadsTheRequestedRange) {
	// A server may ignore the Range header and answer 200 with the whole body. The read must then
	// pick out its part and still return the same bytes.
	for (bool ignore_range : {false, true}) {
		ServedFile file {content, "\"e\"", ""};
		file.ignore_range = ignore_range;
		server->Serve("/data.bin", file);
		auto handle = Open("/data.bin");
		// Drops the request made by the open, so that only the read's own is counted.
		server->ClearRequests();
		std::string buffer(1000, '\0');
		handle->Read(&buffer[0], buffer.size(), 54321);
		EXPECT_EQ(buffer, content.substr(54321, 1000)) << ignore_range;
		auto requests = server->Requests();
		ASSERT_EQ(requests.size(), 1u);
		// Both ends of an HTTP range are inclusive: 54321 + 1000 - 1 = 55320.
		EXPECT_EQ(requests[0].range, "bytes=54321-55320");
		EXPECT_EQ(requests[0].status, ignore_range ? 200 : 206);
	}
}

TEST_F(HttpfsOpen, SequentialReadsStopAtTheEnd) {
	auto handle = Open("/data.bin");
	// The position starts at 99700. The first read moves it to 99900, the second gets the 100
	// bytes that are left, and the third returns 0 for the end of the file.
	handle->Seek(content.size() - 300);
	std::string buffer(1000, '\0');
	EXPECT_EQ(handle->Read(&buffer[0], 200), 200);
	EXPECT_EQ(buffer.substr(0, 200), content.substr(content.size() - 300, 200));
	EXPECT_EQ(handle->Read(&buffer[0], 1000), 100);
	EXPECT_EQ(buffer.substr(0, 100), content.substr(content.size() - 100));
	EXPECT_EQ(handle->Read(&buffer[0], 1000), 0);
	// A read at an explicit offset must be filled completely. Ten bytes from 99995 would run past
	// 100000, so it raises instead of returning five.
	EXPECT_THROW(handle->Read(&buffer[0], 10, content.size() - 5), std::exception);
}

TEST_F(HttpfsOpen, WritingIsRefused) {
	duckdb::OpenFileInfo info(server->Url("/data.bin"));
	EXPECT_THROW(Fs().OpenFile(info, duckdb::FileFlags::FILE_FLAGS_WRITE), std::exception);
	// COPY takes the engine's own write path, which has to fail as well as the direct open.
	auto result = con->Query("COPY (SELECT 1) TO '" + server->Url("/out.csv") + "'");
	EXPECT_TRUE(result->HasError());
}

// The cached blocks of an object are used again only while its ETag is unchanged.
TEST_F(HttpfsOpen, ChangedObjectIsReadAgain) {
	// The engine writes each Parquet file locally and its bytes are then served, so both versions
	// are real files with known contents.
	auto write = [&](const std::string &name, int rows) {
		auto path = *dir + "/" + name;
		Run("COPY (SELECT range AS id FROM range(" + std::to_string(rows) + ")) TO '" + path + "' (FORMAT parquet)");
		return ReadWholeFile(path);
	};
	auto first = write("first.parquet", 1000);
	auto second = write("second.parquet", 2000);
	auto query = "SELECT count(*), sum(id) FROM read_parquet('" + server->Url("/t.parquet") + "')";
	auto answer = [&]() {
		auto result = con->Query(query);
		EXPECT_FALSE(result->HasError()) << result->GetError();
		return result->GetValue(0, 0).ToString() + "|" + result->GetValue(1, 0).ToString();
	};

	server->Serve("/t.parquet", ServedFile {first, "\"one\"", ""});
	// The ids 0 to 999 add up to 499500, and 0 to 1999 to 1999000, so the answer tells which
	// version was read.
	EXPECT_EQ(answer(), "1000|499500");
	server->ClearRequests();
	EXPECT_EQ(answer(), "1000|499500");
	// Only GETs are ruled out. A HEAD may still be sent, as that is how an unchanged ETag can be
	// noticed.
	EXPECT_EQ(server->Count("GET"), 0u);

	// Same URL, new content and new ETag: the blocks cached under "one" must not answer this
	// query.
	server->Serve("/t.parquet", ServedFile {second, "\"two\"", ""});
	EXPECT_EQ(answer(), "2000|1999000");
	EXPECT_GE(server->Count("GET"), 1u);
}

// Plain http is read like https; a redirect is followed, but never from https down to http.
TEST_F(HttpfsOpen, RedirectsNeverLeaveHttps) {
	// Created without certificates, so this server speaks plain http.
	HttpsTestServer plain;
	plain.Serve("/data.bin", ServedFile {content, "\"p\"", ""});
	auto read_some = [&](duckdb::FileHandle &handle) {
		std::string buffer(10, '\0');
		handle.Read(&buffer[0], buffer.size(), 5);
		return buffer;
	};
	auto direct = Fs().OpenFile(duckdb::OpenFileInfo(plain.Url("/data.bin")), duckdb::FileFlags::FILE_FLAGS_READ);
	EXPECT_EQ(read_some(*direct), content.substr(5, 10));

	ServedFile moved;
	// A redirect from https to https; size and bytes must be those of the target.
	moved.redirect_to = server->Url("/data.bin");
	server->Serve("/moved.bin", moved);
	auto followed = Open("/moved.bin");
	EXPECT_EQ(followed->GetFileSize(), content.size());
	EXPECT_EQ(read_some(*followed), content.substr(5, 10));

	ServedFile downgrade;
	downgrade.redirect_to = plain.Url("/data.bin");
	server->Serve("/down.bin", downgrade);
	// The direct read above has left requests on this server. They are cleared so that the last
	// check sees only what the redirect causes.
	plain.ClearRequests();
	try {
		Open("/down.bin");
		FAIL() << "the redirect to http was followed";
	} catch (std::exception &ex) {
		duckdb::ErrorData error(ex);
		// rfind with position 0 tests for a prefix. The message goes on in libcurl's wording,
		// which the test does not pin.
		EXPECT_EQ(error.RawMessage().rfind("HTTP HEAD error on '" + server->Url("/down.bin") + "': Protocol \"http\"", 0),
		          0u)
		    << error.RawMessage();
	}
	// The redirect is refused before the plain server is asked for anything, so nothing of the
	// request travels unencrypted.
	EXPECT_TRUE(plain.Requests().empty());
}
