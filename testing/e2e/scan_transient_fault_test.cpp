// How a scan of a server table rides out transient faults of the object store: answers that say
// "try again", connections cut mid-body, stalls, and what each of the https file system's retry
// settings changes. Also the snapshot listing when what it cached goes stale between statements.
#include "scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace brevora_test;
using namespace brevora_scan_test;

namespace {

// max(name) forces a read of the data files. A count(*) alone could be answered from the record
// counts, and no storage fault would ever be met.
const std::string CUSTOMERS = "SELECT count(*), max(name) FROM b.main.customers;\n";
const std::string CUSTOMERS_ROWS = "5|Niklaus\n";

// Builds a fault for the first `count` GETs of any stored object. Status 0 stands for no HTTP
// answer; callers then set cut_after or delay_ms to say how the request breaks. Callers that aim
// at one object replace the path and clear `prefix`.
brevora_fake::FaultSpec StorageFault(int status, int count) {
	brevora_fake::FaultSpec fault;
	fault.method = "GET";
	fault.path = "/storage/";
	fault.prefix = true;
	fault.status = status;
	fault.count = count;
	return fault;
}

std::string StoragePath(const std::string &object_path) {
	return "/storage/" + object_path.substr(std::string("s3://").size());
}

// Keeps the journal's order, which the tests rely on when they take gets[0] as the faulted request
// and gets[1] as its retry.
std::vector<brevora_fake::JournalEntry> StorageGets(brevora_fake::FakeServer &server) {
	std::vector<brevora_fake::JournalEntry> gets;
	for (auto &entry : server.Journal()) {
		if (entry.method == "GET" && entry.path.rfind("/storage/", 0) == 0) {
			gets.push_back(entry);
		}
	}
	return gets;
}

// Answered by a scripted fault, or still unanswered (a stall the client gave up on).
bool Faulted(const brevora_fake::JournalEntry &entry) {
	return entry.faulted || entry.status == 0;
}

// For "bytes=100-299" this gives 100, because stoll stops at the dash. A value without '=' gives
// -1.
int64_t RangeStart(const brevora_fake::JournalEntry &entry) {
	auto range = entry.Header("Range");
	auto equals = range.find('=');
	return equals == std::string::npos ? -1 : std::stoll(range.substr(equals + 1));
}

// Short waits keep the suite quick; the back-off itself is covered by the policy's unit tests.
const std::string QUICK_RETRIES = "SET http_retry_wait_ms = 10;\n";

TEST(ScanTransientFault, EachTransientFaultEndsInTheStoredRows) {
	brevora_fake::FakeServer server;
	struct Case {
		std::string name;
		brevora_fake::FaultSpec fault;
		std::string settings;
	};
	std::vector<Case> cases;
	// One fault per status, so a single retry is enough to recover.
	for (int status : {500, 502, 503, 429, 408}) {
		cases.push_back({"HTTP " + std::to_string(status), StorageFault(status, 1), ""});
	}
	auto retry_after = StorageFault(503, 1);
	retry_after.headers = {{"Retry-After", "1"}};
	cases.push_back({"503 with Retry-After", retry_after, ""});
	// Zero bytes are let through, so there is nothing to resume and the retry must ask for the
	// same range again. A cut further into the body is tested separately below.
	auto cut = StorageFault(0, 1);
	cut.cut_after = 0;
	cases.push_back({"connection closed before the body", cut, ""});
	// The answer is held back for two minutes, and http_timeout = 1 makes the client give up after
	// one second. With the default timeout of 30 seconds the case would still pass but take far
	// longer.
	auto stall = StorageFault(0, 1);
	stall.delay_ms = 120000;
	cases.push_back({"stalled answer", stall, "SET http_timeout = 1;\n"});
	for (auto &c : cases) {
		// The journal has to start empty for each case, or gets[0] would be a request of the case
		// before.
		server.Reset();
		server.AddFault(c.fault);
		// The case's settings follow the common ones, so they win where both set the same name.
		auto result = RunSql(ScanPrelude(server) + QUICK_RETRIES + c.settings + CUSTOMERS);
		ASSERT_EQ(result.exit_code, 0) << c.name << "\n" << result.err;
		EXPECT_EQ(Rows(result.out), CUSTOMERS_ROWS) << c.name;
		auto gets = StorageGets(server);
		// At least two, the faulted request and its retry; reading a Parquet file usually takes
		// further GETs after them.
		ASSERT_GE(gets.size(), 2u) << c.name;
		EXPECT_TRUE(Faulted(gets[0])) << c.name;
		EXPECT_EQ(gets[1].path, gets[0].path) << c.name << ": the same object is asked for again";
		EXPECT_EQ(gets[1].Header("Range"), gets[0].Header("Range")) << c.name;
		EXPECT_FALSE(Contains(result.out + result.err, server.Token())) << c.name;
	}
}

TEST(ScanTransientFault, BodyCutMidwayIsResumedFromItsFirstMissingByte) {
	brevora_fake::FakeServer server;
	auto fault = StorageFault(0, 1);
	// The connection breaks after 40 body bytes have been delivered.
	fault.cut_after = 40;
	server.AddFault(fault);
	auto result = RunSql(ScanPrelude(server) + QUICK_RETRIES + CUSTOMERS);
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), CUSTOMERS_ROWS);
	auto gets = StorageGets(server);
	ASSERT_GE(gets.size(), 2u);
	ASSERT_TRUE(Faulted(gets[0]));
	EXPECT_EQ(gets[1].path, gets[0].path);
	// The bytes already received are kept: if the first request started at 100, the second must
	// start at 140. A restart at 100 would still return the right rows, so only this check notices
	// it.
	EXPECT_EQ(RangeStart(gets[1]), RangeStart(gets[0]) + 40) << gets[0].Header("Range") << " then "
	                                                         << gets[1].Header("Range");
}

TEST(ScanTransientFault, RetrySettingsDecideWhetherAScanRecovers) {
	brevora_fake::FakeServer server;
	struct Case {
		std::string settings;
		brevora_fake::FaultSpec fault;
		bool recovers;
		// Counts only the requests that met the fault, not the successful ones, whose number
		// depends on how the file is read.
		size_t faulted_gets;
		std::string message;
	};
	auto stall = StorageFault(0, 1);
	stall.delay_ms = 120000;
	// http_retries = n allows n + 1 attempts. With two 503 answers, one retry uses up both
	// attempts and fails, while two retries reach a third attempt that succeeds. The empty setting
	// shows that the default survives three faults in a row. A stall has no status to report,
	// hence the general message.
	const Case cases[] = {
	    {"SET http_retries = 0;\n", StorageFault(503, 1), false, 1, "HTTP 503"},
	    {"SET http_retries = 1;\n", StorageFault(503, 2), false, 2, "HTTP 503"},
	    {"SET http_retries = 2;\n", StorageFault(503, 2), true, 2, ""},
	    {"", StorageFault(500, 3), true, 3, ""},
	    // Never retried: a missing object stays missing, and 403 is the scan's to re-sign.
	    {"", StorageFault(404, 1), false, 1, "HTTP 404"},
	    {"SET http_retries = 0;\nSET http_timeout = 1;\n", stall, false, 1, "Brevora read failed"},
	    {"SET http_retries = 1;\nSET http_timeout = 1;\n", stall, true, 1, ""},
	};
	for (auto &c : cases) {
		server.Reset();
		server.AddFault(c.fault);
		auto started = std::chrono::steady_clock::now();
		auto result = RunSql(ScanPrelude(server) + QUICK_RETRIES + c.settings + CUSTOMERS);
		auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
		auto label = c.settings + std::to_string(c.fault.status) + " x" + std::to_string(c.fault.count);
		size_t faulted = 0;
		for (auto &get : StorageGets(server)) {
			faulted += Faulted(get) ? 1 : 0;
		}
		// Checked for both outcomes: too many faulted requests would mean that a limit was
		// ignored, too few that a retry was left out.
		EXPECT_EQ(faulted, c.faulted_gets) << label;
		// The stall lasts two minutes: a bounded read gives up long before it ends.
		EXPECT_LT(seconds.count(), 60) << label;
		if (c.recovers) {
			ASSERT_EQ(result.exit_code, 0) << label << "\n" << result.err;
			EXPECT_EQ(Rows(result.out), CUSTOMERS_ROWS) << label;
			continue;
		}
		EXPECT_NE(result.exit_code, 0) << label;
		EXPECT_TRUE(Contains(result.err, c.message)) << label << "\n" << result.err;
		// The signature in a presigned URL grants access to the object, so an error that quotes
		// the URL must leave it out.
		EXPECT_FALSE(Contains(result.err, "X-Amz-Signature=")) << result.err;
		EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
	}
}

TEST(ScanTransientFault, SettingsAreKnownByTheirEngineNamesAndLoadTheFileSystem) {
	// The first statement of the session names a setting only the https file system has.
	auto result = RunSql("SET http_retries = 5;\n"
	                     "SELECT current_setting('http_retries'), current_setting('http_retry_wait_ms'), "
	                     "current_setting('http_retry_backoff'), current_setting('http_timeout'), "
	                     "current_setting('http_keep_alive');\n"
	                     "SELECT count(*) FROM duckdb_extensions() WHERE extension_name = 'httpfs' AND loaded;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	// Only the 5 was set; the other four values are defaults and have to be updated here if those
	// change. QUICK_RETRIES is left out, as it would turn the 100 into 10. The final 1 shows that
	// httpfs is loaded although no remote file was read.
	EXPECT_EQ(Rows(result.out), "5|100|4.0|30|true\n1\n");

	// A value out of range has to be turned down as an ordinary user error.
	auto negative = RunSql("SET http_retries = -1;\n");
	EXPECT_NE(negative.exit_code, 0);
	EXPECT_FALSE(Contains(negative.err, "INTERNAL")) << negative.err;
}

TEST(ScanTransientFault, DeleteFileThatFailsToReadIsRetriedOrFailsTheScan) {
	brevora_fake::ServerOptions options;
	options.fixture_json = R"({"catalogs":[{"name":"lake","storage":{"kind":"s3","presigning":true},
	  "schemas":[{"name":"main","tables":[{
	  "name":"parts","columns":[{"name":"id","type":"INTEGER"}],
	  "files":[{"path":"a/data.parquet","rows":[[1],[2],[3]]}],
	  "delete_files":[{"path":"del/d.parquet","rows":[["a/data.parquet",1]]}]}]}]}]})";
	brevora_fake::FakeServer server(options);
	// The path is taken from the server's own state, so it does not depend on where the fixture
	// places its files.
	auto deletes = server.Table("lake", "main", "parts")["delete_files"];
	ASSERT_EQ(deletes.size(), 1u);
	auto delete_path = StoragePath(deletes[0].get<std::string>());
	const std::string query = "SELECT list(id ORDER BY id) FROM b.main.parts;\n";
	struct Case {
		int status;
		int count;
		bool recovers;
		std::string message;
	};
	// Ten faults outlast the default number of retries, so the 500 case has to fail. A 404 is not
	// retried, so one is enough.
	const Case cases[] = {{503, 1, true, ""}, {404, 1, false, "HTTP 404"}, {500, 10, false, "HTTP 500"}};
	for (auto &c : cases) {
		server.Reset();
		auto fault = StorageFault(c.status, c.count);
		// The fault is narrowed to the delete file alone; reads of the data file succeed, and a
		// scan that ignored the failure would return all three rows.
		fault.path = delete_path;
		fault.prefix = false;
		server.AddFault(fault);
		auto result = RunSql(ScanPrelude(server, "b", "lake") + QUICK_RETRIES + query);
		auto label = std::to_string(c.status) + " x" + std::to_string(c.count);
		if (c.recovers) {
			ASSERT_EQ(result.exit_code, 0) << label << "\n" << result.err;
			// Position 1 counts from 0, so it is the row with id 2 that is gone.
			EXPECT_EQ(Rows(result.out), "[1, 3]\n") << label;
			continue;
		}
		// Never the rows with the deleted one still in them.
		EXPECT_NE(result.exit_code, 0) << label << "\n" << result.out;
		EXPECT_TRUE(Contains(result.err, c.message)) << label << "\n" << result.err;
		EXPECT_FALSE(Contains(result.err, "X-Amz-Signature=")) << result.err;
		EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
	}
}

TEST(ScanTransientFault, UrlsExpiredOnTheServerBetweenStatementsAreSignedAgain) {
	brevora_fake::FakeServer server;
	auto path = TablePath(server, "sample", "main", "customers");
	// Just before the second snapshot request every URL issued so far expires; new ones live on.
	server.SetUrlLifetime(600);
	// Rule "at": 2 fires on the second snapshot request. The first URLs live for 600 seconds and
	// the server's clock jumps by 1200, so they are 600 seconds past their end, while new ones get
	// 7200. Only the server's clock moves, so the client learns of the expiry from the refusal.
	server.SetRequestScript({{{"method", "GET"},
	                          {"path", path + "/snapshot"},
	                          {"at", 2},
	                          {"settings", {{"clock_offset_seconds", 1200}, {"url_lifetime_seconds", 7200}}}}});
	// Without the external file cache the second statement reads the data again.
	auto result = RunSql(ScanPrelude(server) + "SET enable_external_file_cache = false;\n" + CUSTOMERS + CUSTOMERS);
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), CUSTOMERS_ROWS + CUSTOMERS_ROWS);
	size_t refused = 0;
	for (auto &get : StorageGets(server)) {
		refused += get.status == 403 ? 1 : 0;
	}
	// A 403 is not retried by the file system, as the same URL would be refused again. The scan
	// has to request new URLs, which accounts for the second sign-files call.
	EXPECT_GE(refused, 1u) << "the second statement met the expired URL";
	EXPECT_EQ(server.JournalFor("POST", path + "/sign-files").size(), 2u) << "one batch, then one re-sign";
}

TEST(ScanTransientFault, SnapshotChangedAfterACached304IsReadAnew) {
	brevora_fake::FakeServer server;
	auto path = TablePath(server, "sample", "main", "customers");
	// The row is inserted when the third snapshot request arrives, after the second was answered
	// with 304.
	server.SetRequestScript({{{"method", "GET"},
	                          {"path", path + "/snapshot"},
	                          {"at", 3},
	                          {"catalog", "sample"},
	                          {"sql", "INSERT INTO customers (id, name) VALUES (6, 'Zuse')"}}});
	auto result = RunSql(ScanPrelude(server) + CUSTOMERS + CUSTOMERS + CUSTOMERS);
	ASSERT_EQ(result.exit_code, 0) << result.err;
	// The new row raises the count from 5 to 6, and Zuse sorts after Niklaus, so both columns show
	// whether the third statement read the new snapshot.
	EXPECT_EQ(Rows(result.out), "5|Niklaus\n5|Niklaus\n6|Zuse\n");
	auto snapshots = server.JournalFor("GET", path + "/snapshot");
	ASSERT_EQ(snapshots.size(), 3u);
	EXPECT_EQ(snapshots[1].status, 304);
	// The third request still offers the ETag it knows; since the table has changed, the server
	// answers with a full listing instead of 304.
	EXPECT_FALSE(snapshots[2].Header("If-None-Match").empty());
	EXPECT_EQ(snapshots[2].status, 200);
}

TEST(ScanTransientFault, ManifestUrlIsNeverTakenFromAListingWhoseManifestWasNotRead) {
	brevora_fake::FakeServer server;
	auto path = TablePath(server, "sample", "main", "events");
	auto manifest = StoragePath(server.Table("sample", "main", "events")["manifest_path"].get<std::string>());
	const std::string query = "SELECT count(*), sum(id) FROM b.main.events;\n";
	// The URLs of the first statement expire just before the second asks for the snapshot.
	auto expire_at_second_snapshot = brevora_fake::Json::array(
	    {{{"method", "GET"},
	      {"path", path + "/snapshot"},
	      {"at", 2},
	      {"settings", {{"clock_offset_seconds", 1200}, {"url_lifetime_seconds", 7200}}}}});
	struct Case {
		std::string name;
		// The SQL run before the final query. It leaves the session with a listed snapshot whose
		// manifest was never read successfully.
		std::string first;
		brevora_fake::FaultSpec fault;
	};
	auto failed_download = StorageFault(500, 1);
	failed_download.path = manifest;
	failed_download.prefix = false;
	// A scan routed to the server lists the snapshot but never downloads its manifest.
	brevora_fake::FaultSpec none;
	// No request has this path, so the fault never fires and the loop can add one in every case.
	none.path = "/nothing";
	const Case cases[] = {
	    {"manifest download failed", query, failed_download},
	    {"manifest never downloaded",
	     "SET brevora_disable_local_execution = true;\n" + query + "SET brevora_disable_local_execution = false;\n",
	     none},
	};
	for (auto &c : cases) {
		server.Reset();
		server.SetUrlLifetime(600);
		server.SetRequestScript(expire_at_second_snapshot);
		server.AddFault(c.fault);
		// The first statement of the first case is meant to fail, and -keep-going lets the script
		// go on to the second. For the same reason the exit code is not checked.
		auto result = RunSql(ScanPrelude(server) + c.first + query, {"-keep-going"});
		// Read through the server first in the second case, then locally.
		EXPECT_EQ(Rows(result.out), c.first == query ? "20|210\n" : "20|210\n20|210\n") << c.name << "\n" << result.err;
		auto manifest_gets = server.JournalFor("GET", manifest);
		ASSERT_FALSE(manifest_gets.empty()) << c.name;
		// The rows alone do not prove that the manifest was read locally; a last GET with status
		// 200 does.
		EXPECT_EQ(manifest_gets.back().status, 200) << c.name;
		for (auto &get : manifest_gets) {
			// A client that kept the manifest URL of the first listing would present it 600
			// seconds after its end and be refused with 403.
			EXPECT_NE(get.status, 403) << c.name << ": an expired manifest URL was used";
		}
	}
}

} // namespace
