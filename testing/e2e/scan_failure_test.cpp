// How a scan of a server table fails or recovers: expired URLs signed again, answers that would
// silently drop data refused with their own texts, tables the server protects, and manifests
// that cannot be read. Signed URLs never appear whole in an error.
#include "scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace brevora_scan_test;

namespace {

const char *const STORAGE_REFUSAL =
    "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code><Message>Request has expired</Message></Error>";

// Builds a fault for GETs whose path starts with /storage/, since the prefix flag makes the path a
// beginning and not a whole match. The count is how many requests are refused before storage
// answers normally again: 1 lets the retry succeed, 2 refuses the retry too.
brevora_fake::FaultSpec StorageRefusal(int count) {
	brevora_fake::FaultSpec fault;
	fault.method = "GET";
	fault.path = "/storage/";
	fault.prefix = true;
	fault.status = 403;
	fault.headers = {{"Content-Type", "application/xml"}};
	fault.body = STORAGE_REFUSAL;
	fault.count = count;
	return fault;
}

TEST(ScanFailure, RefusedReadIsSignedAgainOnceThenGivesUp) {
	brevora_fake::FakeServer server;
	auto path = TablePath(server, "sample", "main", "customers");
	const std::string query = "SELECT count(*), max(name) FROM b.main.customers;\n";

	server.AddFault(StorageRefusal(1));
	auto recovered = RunSql(ScanPrelude(server) + query);
	ASSERT_EQ(recovered.exit_code, 0) << recovered.err;
	EXPECT_EQ(Rows(recovered.out), "5|Niklaus\n");
	EXPECT_EQ(server.JournalFor("POST", path + "/sign-files").size(), 2u) << "one batch, then one re-sign";

	// Clears the first run's journal and faults. Without it the two sign-files requests above
	// would be added to the two expected below.
	server.Reset();
	server.AddFault(StorageRefusal(2));
	auto failed = RunSql(ScanPrelude(server) + query);
	EXPECT_NE(failed.exit_code, 0);
	EXPECT_TRUE(Contains(failed.err, "Brevora read failed after re-signing: ")) << failed.err;
	EXPECT_TRUE(Contains(failed.err, "403")) << failed.err;
	// The error may say which read failed, but the signature parameter must be gone from it along
	// with its value.
	EXPECT_FALSE(Contains(failed.err, "X-Amz-Signature=")) << failed.err;
	EXPECT_EQ(server.JournalFor("POST", path + "/sign-files").size(), 2u) << "no third attempt";
}

TEST(ScanFailure, UrlsCloseToExpiryAreSignedAgainBeforeOpening) {
	brevora_fake::FakeServer server;
	auto path = TablePath(server, "sample", "main", "orders");
	// Shorter than the margin the scan wants left on a URL, so the URLs of the first batch already
	// count as too old when they arrive.
	server.SetUrlLifetime(30);
	auto result = RunSql(ScanPrelude(server) + "SELECT sum(id) FROM b.main.orders;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "5050\n");
	// Every URL lives less than the margin: one batch re-sign carries every data file of the
	// scan, and no second batch follows however many files are opened after it. (Each open
	// still signs its own file when its URL has less than a minute left.)
	std::vector<std::string> batches;
	for (auto &sign : server.JournalFor("POST", path + "/sign-files")) {
		// Tells a batch from a single open's own signing by the number of paths. This works
		// because the table has several data files, which is asserted below.
		if (brevora_fake::Json::parse(sign.body).at("paths").size() > 1) {
			batches.push_back(sign.body);
		}
	}
	// An assertion that stops the test, because batches[1] is indexed below.
	ASSERT_EQ(batches.size(), 2u) << "the signing batch, then one re-sign";
	auto files = DataFiles(server, "sample", "main", "orders");
	ASSERT_GT(files.size(), 1u);
	// Equal counts here, with each file found below, mean the re-sign lists the scan's files
	// exactly, with none missing and none twice.
	ASSERT_EQ(brevora_fake::Json::parse(batches[1]).at("paths").size(), files.size()) << batches[1];
	for (auto &file : files) {
		// The quotes make the match cover a whole JSON string, so a path that is part of a longer
		// one does not pass for it.
		EXPECT_TRUE(Contains(batches[1], "\"" + file + "\"")) << file << " in " << batches[1];
	}
}

TEST(ScanFailure, AnswersThatWouldDropDataFailWithTheirTexts) {
	brevora_fake::FakeServer server;
	auto path = TablePath(server, "sample", "main", "customers");
	auto file = DataFiles(server, "sample", "main", "customers").at(0);
	const std::string query = "SELECT max(name) FROM b.main.customers;\n";
	struct Case {
		brevora_fake::FaultSpec fault;
		std::string message;
	};
	// A well-formed 200 answer that leaves out the requested file. Taken at face value it would
	// make the scan return fewer rows with no error.
	brevora_fake::FaultSpec missing;
	missing.method = "POST";
	missing.path = path + "/sign-files";
	missing.status = 200;
	missing.body = R"({"urls":[]})";
	// Copied from the fault above, so method, path and status stay the same and the body alone
	// differs. The expiry in 2999 rules out age as a reason to refuse, which leaves the http
	// scheme.
	brevora_fake::FaultSpec plain_http = missing;
	plain_http.body = brevora_fake::Json({{"urls", {{{"path", file},
	                                                 {"url", "http://127.0.0.1:1/storage/x?X-Amz-Signature=abc123"},
	                                                 {"url_expires_at", "2999-01-01T00:00:00Z"}}}}})
	                      .dump();
	// Fails the snapshot request, so this case ends before any file is signed.
	brevora_fake::FaultSpec gone;
	gone.method = "GET";
	gone.path = path + "/snapshot";
	gone.status = 404;
	gone.body = R"({"code":"TABLE_NOT_FOUND","message":"no such table"})";
	std::vector<Case> cases = {
	    {missing, "Brevora path missing from /sign-files response: " + file + "; refusing to drop it from scan"},
	    {plain_http, "Brevora refusing non-https data-file URL from /sign-files: http://127.0.0.1:1/storage/x?"},
	    {gone, "Brevora table was dropped or replaced on the server (TABLE_NOT_FOUND); the brevora catalog cache "
	           "was refreshed -- re-run the query."},
	};
	for (auto &c : cases) {
		server.Reset();
		server.AddFault(c.fault);
		auto result = RunSql(ScanPrelude(server) + query);
		EXPECT_NE(result.exit_code, 0) << c.message;
		EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
		// Matters most for the plain-http case, whose URL carries abc123: the expected text stops
		// at the question mark, and this checks that the value does not follow elsewhere.
		EXPECT_FALSE(Contains(result.err, "abc123")) << result.err;
	}

	// Drops the last case's snapshot fault, which would otherwise answer first. The refusal below
	// then comes from the account setting alone.
	server.Reset();
	server.Settings({{"storage_access", false}});
	auto withdrawn = RunSql(ScanPrelude(server) + query);
	EXPECT_NE(withdrawn.exit_code, 0);
	EXPECT_TRUE(Contains(withdrawn.err, "Brevora table \"customers\": this account's policy no longer permits clients "
	                                    "to read object storage directly"))
	    << withdrawn.err;
}

TEST(ScanFailure, ProtectedTableEmptiesTheCachesOfEveryAttachmentOfTheCatalog) {
	brevora_fake::FakeServer server;
	auto path = TablePath(server, "sample", "main", "customers");
	// Snapshot requests alternate: answered normally, then refused by the policy.
	brevora_fake::FaultSpec pass;
	pass.method = "GET";
	pass.path = path + "/snapshot";
	// Status 0 leaves the answer to the server but still uses up a turn, which is what keeps the
	// refusals in step with the statements.
	pass.status = 0;
	brevora_fake::FaultSpec protect = pass;
	protect.status = 403;
	protect.body = R"({"code":"RELATION_PROTECTED_BY_POLICY","message":"a row-level policy applies"})";
	// Queues pass, protect, pass, protect for the four statements below: b2 gets 200, the EXPLAIN
	// on b gets 403, b2 gets 200 again, and the last count on b gets 403. Adding or reordering a
	// statement that asks for a snapshot shifts all later answers.
	for (int i = 0; i < 2; i++) {
		server.AddFault(pass);
		server.AddFault(protect);
	}
	auto result = RunSql(ScanPrelude(server) + server.AttachSql("s", "b2") +
	                     "SELECT count(*) FROM b2.main.customers;\n"
	                     "EXPLAIN SELECT count(*) FROM b.main.customers;\n"
	                     "SELECT count(*) FROM b2.main.customers;\n"
	                     "SELECT count(*) FROM b.main.customers;\n");
	auto snapshots = server.JournalFor("GET", path + "/snapshot");
	ASSERT_EQ(snapshots.size(), 4u) << result.err;
	EXPECT_EQ(snapshots[1].status, 403);
	// A cached snapshot would be revalidated with this header. Its absence on b2's second request
	// shows that the refusal met through b also emptied b2's cache.
	EXPECT_FALSE(snapshots[2].HasHeader("If-None-Match")) << "b2 forgot the table when b was refused";
	EXPECT_EQ(snapshots[2].status, 200);
	// A protected scan is read through the server instead, so every statement answers.
	EXPECT_EQ(result.exit_code, 0) << result.err;
	// Two statements meet the policy, but the EXPLAIN plans without running, so the final count is
	// the one query sent to the server.
	EXPECT_EQ(server.JournalFor("POST", "/queries/run").size(), 1u) << "the one execution that met the policy";
}

TEST(ScanFailure, ScansBarredFromLocalExecutionBindButNeverReadStorage) {
	// Read through the server, or refused when the pass that routes them there is off: never from storage.
	brevora_fake::FakeServer server;
	auto path = TablePath(server, "sample", "main", "customers");
	struct Case {
		std::string settings;
		std::string message;
	};
	// An empty message marks the case that must succeed through the server; the other switches off
	// the optimizer pass that does the routing and must fail with its text.
	const Case cases[] = {
	    {"SET brevora_disable_local_execution = true;\n", ""},
	    {"SET brevora_disable_local_execution = true;\nSET disabled_optimizers = 'extension';\n",
	     "brevora_disable_local_execution is on for the catalog holding \"customers\", but the optimizer pass that "
	     "routes brevora scans to the server is disabled"},
	};
	for (auto &c : cases) {
		server.Reset();
		// With local execution off, storage access withdrawn by the server is no reason to refuse.
		server.Settings({{"storage_access", false}});
		auto result = RunSql(ScanPrelude(server) + c.settings + "SELECT max(name) FROM b.main.customers;\n");
		if (c.message.empty()) {
			EXPECT_EQ(result.exit_code, 0) << result.err;
			EXPECT_EQ(Rows(result.out), "Niklaus\n");
			EXPECT_EQ(server.JournalFor("POST", "/queries/run").size(), 1u);
		} else {
			EXPECT_NE(result.exit_code, 0);
			EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
		}
		EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
		// Binding asks for the snapshot once in both cases, whether the query then runs on the
		// server or is refused.
		EXPECT_EQ(server.JournalFor("GET", path + "/snapshot").size(), 1u);
		EXPECT_TRUE(server.JournalFor("POST", path + "/sign-files").empty());
		for (auto &entry : server.Journal()) {
			// Searching backwards from position 0 can match only at the start, so this is a prefix
			// test.
			EXPECT_NE(entry.path.rfind("/storage/", 0), 0u) << "read storage: " << entry.path;
		}
	}
}

TEST(ScanFailure, RowidBindsButIsRefusedBeforeAnyFileIsOpened) {
	brevora_fake::FakeServer server;
	// The first query projects rowid; the second projects id and reaches rowid through its filter
	// alone. Both ways must be refused.
	for (auto query : {"SELECT rowid, id FROM b.main.customers;\n", "SELECT id FROM b.main.customers WHERE rowid = 1;\n"}) {
		auto result = RunSql(ScanPrelude(server) + query + "SELECT count(*) FROM b.main.customers;\n");
		EXPECT_NE(result.exit_code, 0) << query;
		EXPECT_TRUE(Contains(result.err, "Brevora table \"customers\" has no rowid: its rows are read from Parquet "
		                                 "files"))
		    << result.err;
		EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
	}
}

std::string Hex(const std::string &bytes) {
	static const char *digits = "0123456789abcdef";
	std::string out;
	// The unsigned type matters: a byte such as 0xb5 held in a signed char would shift to a
	// negative index. Here it gives 11 and 5, so "b5".
	for (unsigned char c : bytes) {
		out.push_back(digits[c >> 4]);
		out.push_back(digits[c & 15]);
	}
	return out;
}

//! One zstd frame holding `content` as a single raw block; with `declare_size` the header
//! declares the content size (below 256 bytes), otherwise it carries only a window size.
std::string RawZstdFrame(const std::string &content, bool declare_size) {
	std::string frame("\x28\xb5\x2f\xfd", 4);
	if (declare_size) {
		frame.push_back('\x20'); // single segment, one-byte content size
		// One byte holds the size, so content of 256 bytes or more would be declared wrongly.
		frame.push_back(static_cast<char>(content.size()));
	} else {
		frame.push_back('\x00');
		frame.push_back('\x00'); // window descriptor
	}
	// The size sits above three flag bits, and the low three bytes go out lowest first. For the 15
	// bytes of "not json at all" this is 15 * 8 + 1 = 121, sent as 79 00 00.
	uint32_t header = (static_cast<uint32_t>(content.size()) << 3) | 1; // last block, raw
	frame.push_back(static_cast<char>(header & 0xff));
	frame.push_back(static_cast<char>((header >> 8) & 0xff));
	frame.push_back(static_cast<char>((header >> 16) & 0xff));
	return frame + content;
}

TEST(ScanFailure, UnreadableManifestsGiveTheirTextsWithTheSignatureRedacted) {
	brevora_fake::FakeServer server;
	// Declares 268,435,457 bytes in an eight-byte content size.
	std::string over_cap("\x28\xb5\x2f\xfd\xe0\x01\x00\x00\x10\x00\x00\x00\x00\x01\x00\x00", 16);
	struct Case {
		std::string body;
		std::string message;
	};
	// Each body has one defect. The first holds a valid manifest and lacks just the declared size;
	// the last two unpack correctly and fail later, at parsing and at the check of the file entry.
	std::vector<Case> cases = {
	    {RawZstdFrame(R"({"data_files":[]})", false), "zstd frame is missing content size; refusing to stream"},
	    {over_cap, "decompressed size 268435457 exceeds 268435456 byte cap"},
	    {RawZstdFrame("not json at all", true), "is not valid JSON after decompression"},
	    {RawZstdFrame(R"({"data_files":[{"size_bytes":10}]})", true), "has a file entry without a path"},
	};
	for (auto &c : cases) {
		server.Reset();
		brevora_fake::FaultSpec fault;
		fault.method = "GET";
		fault.path = "/storage/";
		fault.prefix = true;
		fault.status = 200;
		fault.headers = {{"Content-Type", "application/octet-stream"}};
		fault.body_hex = Hex(c.body);
		server.AddFault(fault);
		auto result = RunSql(ScanPrelude(server) + "SELECT count(*) FROM b.main.events;\n");
		EXPECT_NE(result.exit_code, 0) << c.message;
		EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
		EXPECT_TRUE(Contains(result.err, "Brevora ")) << result.err;
		// Here the URL stays in the error with its signature value replaced, unlike the failed
		// data read, where the parameter may not appear at all.
		EXPECT_TRUE(Contains(result.err, "X-Amz-Signature=REDACTED")) << result.err;
	}
}

} // namespace
