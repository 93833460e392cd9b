// Snapshots, signing and the presigned object storage: validators, file lists, manifests,
// signatures that expire or are altered, Range and HEAD, protected tables.
#include "test_helpers.hpp"

#include <zstd.h>

using namespace brevora_fake;

namespace {

// The file is named together with the snapshot it belongs to. When entry is given it receives the
// whole answer for the path, with size, etag and expiry next to the URL.
std::string SignOne(FakeServer &server, const std::string &table_path, int64_t snapshot, const std::string &path,
                    Json *entry = nullptr) {
	Json body = {{"snapshot_id", snapshot}, {"paths", Json::array({path})}};
	auto answer = CallJson(server, "POST", table_path + "/sign-files", 200, body.dump());
	// Not fatal, because a fatal gtest check cannot be used in a function that returns a value.
	EXPECT_EQ(answer["urls"].size(), 1u);
	if (entry) {
		*entry = answer["urls"][0];
	}
	return answer["urls"][0]["url"].get<std::string>();
}

} // namespace

TEST(FakeServerSnapshot, InlineFilesWithStatisticsAndConditionalGet) {
	FakeServer server;
	auto path = TablePath(server, "main", "orders");
	auto first = Call(server, "GET", path + "/snapshot");
	ASSERT_EQ(first.status, 200) << first.body;
	auto etag = first.headers["etag"];
	ASSERT_FALSE(etag.empty());
	auto snapshot = Json::parse(first.body);
	// The validator in the body equals the header value, quotes included, so either can be sent
	// back in If-None-Match.
	EXPECT_EQ(snapshot["catalog_version_etag"], etag);
	EXPECT_EQ(snapshot["row_count_estimate"], 100);
	ASSERT_EQ(snapshot["data_files"].size(), 4u);
	EXPECT_TRUE(snapshot["delete_files"].empty());
	EXPECT_FALSE(snapshot.contains("manifest_url"));
	EXPECT_EQ(snapshot["table_schema"]["columns"][0]["name"], "id");
	int64_t records = 0;
	for (auto &file : snapshot["data_files"]) {
		EXPECT_EQ(file["path"].get<std::string>().rfind("s3://", 0), 0u);
		EXPECT_GT(file["size_bytes"].get<int64_t>(), 0);
		records += file["record_count"].get<int64_t>();
	}
	// The record counts of the four files must add up to the estimate above.
	EXPECT_EQ(records, 100);
	// The files split the ids in order, so their statistics tell them apart.
	auto &stats = snapshot["data_files"][0]["column_stats"];
	// Bounds are strings even for an integer column, while null_count is a number. With 100 rows
	// in four files each holds 25: the first has ids 1 to 25 and the fourth starts at 76.
	EXPECT_EQ(stats["id"]["min"], "1");
	EXPECT_EQ(stats["id"]["max"], "25");
	EXPECT_EQ(stats["id"]["null_count"], 0);
	EXPECT_EQ(snapshot["data_files"][3]["column_stats"]["id"]["min"], "76");

	// The request is built by hand because Call sends no header besides the authorization.
	auto again = HttpRequest(server, "GET", path + "/snapshot", "",
	                         {{"Authorization", "Bearer " + server.Token()}, {"If-None-Match", etag}});
	EXPECT_EQ(again.status, 304);
	EXPECT_TRUE(again.body.empty());

	// Another client's change gives a new snapshot and validator.
	server.RunSql("sample", "INSERT INTO orders VALUES (101, 1, 5.00, TIMESTAMP '2025-01-01')");
	// The old validator is sent again on purpose: it no longer matches, so the full snapshot comes
	// back in place of a 304.
	auto changed = HttpRequest(server, "GET", path + "/snapshot", "",
	                           {{"Authorization", "Bearer " + server.Token()}, {"If-None-Match", etag}});
	EXPECT_EQ(changed.status, 200);
	EXPECT_NE(changed.headers["etag"], etag);
	EXPECT_EQ(Json::parse(changed.body)["row_count_estimate"], 101);
}

TEST(FakeServerSnapshot, FilesSplitTheSurvivingRowsInOrderAfterDeletes) {
	FakeServer server;
	auto path = TablePath(server, "main", "orders");
	// Deleted rows leave holes among the engine's row ids; the files still hold equal runs of the
	// remaining rows, in order, and none is empty.
	server.RunSql("sample", "DELETE FROM orders WHERE id <= 20 OR id BETWEEN 41 AND 50");
	// Of 100 rows, 20 and then 10 are deleted, which leaves 70. A quarter rounded up is 18, so
	// three files hold 18 rows and the last holds the remaining 16.
	auto snapshot = CallJson(server, "GET", path + "/snapshot", 200);
	ASSERT_EQ(snapshot["data_files"].size(), 4u);
	// The second file spans the gap: ids 39 and 40, then 51 to 66, make 18 rows. Splitting by id
	// range would give uneven files here.
	struct Expected {
		int64_t records;
		const char *min, *max;
	} expected[] = {{18, "21", "38"}, {18, "39", "66"}, {18, "67", "84"}, {16, "85", "100"}};
	for (size_t i = 0; i < 4; i++) {
		auto &file = snapshot["data_files"][i];
		EXPECT_EQ(file["record_count"], expected[i].records) << i;
		EXPECT_EQ(file["column_stats"]["id"]["min"], expected[i].min) << i;
		EXPECT_EQ(file["column_stats"]["id"]["max"], expected[i].max) << i;
	}
	EXPECT_EQ(snapshot["row_count_estimate"], 70);
}

TEST(FakeServerSnapshot, SignedUrlsServeRangeHeadAndExpire) {
	FakeServer server;
	auto path = TablePath(server, "main", "customers");
	auto snapshot = CallJson(server, "GET", path + "/snapshot", 200);
	auto file = snapshot["data_files"][0];
	Json entry;
	auto url = SignOne(server, path, snapshot["snapshot_id"].get<int64_t>(), file["path"], &entry);
	EXPECT_NE(url.find("X-Amz-Signature="), std::string::npos);
	EXPECT_EQ(entry["size_bytes"], file["size_bytes"]);
	// The etag keeps its quotes as in an HTTP header. An expiry in UTC has 20 characters, as in
	// 2025-01-01T00:00:00Z.
	EXPECT_EQ(entry["etag"].get<std::string>().front(), '"');
	EXPECT_EQ(entry["last_modified"].get<std::string>().back(), 'Z');
	EXPECT_EQ(entry["url_expires_at"].get<std::string>().size(), 20u);

	// No token is needed or looked at: the signature is the access check.
	auto whole = HttpRequest(server, "GET", url);
	ASSERT_EQ(whole.status, 200);
	EXPECT_EQ(static_cast<int64_t>(whole.body.size()), file["size_bytes"].get<int64_t>());
	// A Parquet file begins with the four bytes PAR1, which the range request below reads again.
	EXPECT_EQ(whole.body.substr(0, 4), "PAR1");
	EXPECT_EQ(whole.headers["etag"], entry["etag"]);
	EXPECT_FALSE(whole.headers["last-modified"].empty());

	// Both ends of a byte range are included, so 0-3 is four bytes. Content-Range also names the
	// full size.
	auto range = HttpRequest(server, "GET", url, "", {{"Range", "bytes=0-3"}});
	EXPECT_EQ(range.status, 206);
	EXPECT_EQ(range.body, "PAR1");
	EXPECT_EQ(range.headers["content-range"], "bytes 0-3/" + std::to_string(whole.body.size()));

	// The URL signed for GET also serves HEAD, which reports the full length without sending a
	// body.
	auto head = HttpRequest(server, "HEAD", url);
	EXPECT_EQ(head.status, 200);
	EXPECT_EQ(head.headers["content-length"], std::to_string(whole.body.size()));
	EXPECT_TRUE(head.body.empty());

	std::string altered = url;
	// The last character becomes 0, or 1 if it already was 0, so the altered URL is certain to
	// differ.
	altered[altered.size() - 1] = altered.back() == '0' ? '1' : '0';
	auto other_object = url;
	// 15 is the length of "/data-0.parquet". The signature is left untouched, so the refusal shows
	// that it covers the object's path.
	other_object.replace(other_object.find("/data-0.parquet"), 15, "/data-9.parquet");
	for (auto &bad : {altered, other_object}) {
		auto refused = HttpRequest(server, "GET", bad);
		EXPECT_EQ(refused.status, 403) << bad;
		EXPECT_NE(refused.body.find("AccessDenied"), std::string::npos);
	}
	// A PUT with a GET signature is refused too.
	EXPECT_EQ(HttpRequest(server, "PUT", url, "x").status, 403);

	// Moving the server's clock past the lifetime expires the URL already handed out.
	server.SetClockOffset(901);
	auto expired = HttpRequest(server, "GET", url);
	EXPECT_EQ(expired.status, 403);
	EXPECT_NE(expired.body.find("expired"), std::string::npos);
	// Expiry is judged against the clock at each request and leaves no mark on the URL, so turning
	// the clock back makes it work again.
	server.SetClockOffset(0);
	EXPECT_EQ(HttpRequest(server, "GET", url).status, 200);

	// The per-object counts see every GET, ranged or not, and the HEAD apart.
	int64_t gets = 0, heads = 0;
	for (auto &object : server.Objects()) {
		if (object["path"] == file["path"]) {
			gets = object["gets"].get<int64_t>();
			heads = object["heads"].get<int64_t>();
		}
	}
	// The three are the whole read, the range read and the read after the clock was reset. The
	// refused requests, with an altered, foreign or expired URL or with PUT, are not counted.
	EXPECT_EQ(gets, 3);
	EXPECT_EQ(heads, 1);
}

TEST(FakeServerSnapshot, UrlLifetimeAndExpiryOffsetAreSettable) {
	FakeServer server;
	// The offset changes how the expiry is written, not when it falls: the URL still dies after 30
	// seconds.
	server.Settings({{"url_lifetime_seconds", 30}, {"expiry_utc_offset_minutes", 120}});
	auto path = TablePath(server, "main", "customers");
	auto snapshot = CallJson(server, "GET", path + "/snapshot", 200);
	Json entry;
	auto url = SignOne(server, path, snapshot["snapshot_id"].get<int64_t>(), snapshot["data_files"][0]["path"], &entry);
	// The trailing ampersand ends the number, so a value such as 300 would not match.
	EXPECT_NE(url.find("X-Amz-Expires=30&"), std::string::npos);
	auto expiry = entry["url_expires_at"].get<std::string>();
	// The first 19 characters are date and time, and the rest is the zone: 120 minutes is +02:00.
	EXPECT_EQ(expiry.substr(19), "+02:00");
	// Well inside the lifetime: on a loaded machine a second can pass between signing and reading.
	server.SetClockOffset(20);
	EXPECT_EQ(HttpRequest(server, "GET", url).status, 200);
	server.SetClockOffset(31);
	EXPECT_EQ(HttpRequest(server, "GET", url).status, 403);
}

TEST(FakeServerSnapshot, ManifestIsOneZstdFrameWithDeclaredSize) {
	FakeServer server;
	auto path = TablePath(server, "main", "events");
	auto snapshot = CallJson(server, "GET", path + "/snapshot", 200);
	// This table answers with a manifest in place of the inline lists, so a client must handle
	// either form and will not find both.
	ASSERT_TRUE(snapshot.contains("manifest_url"));
	EXPECT_EQ(snapshot["manifest_format"], "json-zst");
	EXPECT_FALSE(snapshot.contains("data_files"));
	// Fetched without a token, like the data files, because the URL is presigned.
	auto download = HttpRequest(server, "GET", snapshot["manifest_url"].get<std::string>());
	ASSERT_EQ(download.status, 200);
	EXPECT_EQ(static_cast<int64_t>(download.body.size()), snapshot["manifest_size_bytes"].get<int64_t>());
	// The size in the frame header decides how much to allocate. Both special values are huge
	// numbers, so they have to be ruled out before the buffer is created.
	auto declared = ZSTD_getFrameContentSize(download.body.data(), download.body.size());
	ASSERT_NE(declared, ZSTD_CONTENTSIZE_UNKNOWN);
	ASSERT_NE(declared, ZSTD_CONTENTSIZE_ERROR);
	std::string text(declared, '\0');
	auto size = ZSTD_decompress(&text[0], text.size(), download.body.data(), download.body.size());
	// On failure zstd returns an error code in the same size_t, which cannot equal the declared
	// size. A further frame with content would not fit the buffer and would fail here too.
	ASSERT_EQ(size, declared);
	auto manifest = Json::parse(text);
	EXPECT_EQ(manifest["snapshot_id"], snapshot["snapshot_id"]);
	EXPECT_EQ(manifest["row_count_estimate"], 20);
	ASSERT_EQ(manifest["data_files"].size(), 2u);
	EXPECT_EQ(manifest["data_files"][0]["column_stats"]["kind"]["min"], "click");
	EXPECT_TRUE(manifest["delete_files"].empty());
	// The files a manifest names are signable like inline ones.
	SignOne(server, path, manifest["snapshot_id"].get<int64_t>(), manifest["data_files"][1]["path"]);
}

TEST(FakeServerSnapshot, PositionalDeleteFilesUseFilePathAndPos) {
	FakeServer server;
	auto path = TablePath(server, "main", "inventory");
	auto snapshot = CallJson(server, "GET", path + "/snapshot", 200);
	ASSERT_EQ(snapshot["data_files"].size(), 2u);
	ASSERT_EQ(snapshot["delete_files"].size(), 1u);
	auto target = snapshot["data_files"][0]["path"].get<std::string>();
	EXPECT_NE(target.find("/part-a/data_1.parquet"), std::string::npos);
	auto url = SignOne(server, path, snapshot["snapshot_id"].get<int64_t>(), snapshot["delete_files"][0]["path"]);
	EXPECT_EQ(HttpRequest(server, "GET", url).status, 200);
	// The delete file names its target by full object path, here the first data file, so the lower
	// bound must equal that path exactly.
	EXPECT_EQ(snapshot["delete_files"][0]["column_stats"]["file_path"]["min"], target);
	// Positions count from 0, so 1 is the second row of the file. The query below shows the gap
	// between A-1 and A-3.
	EXPECT_EQ(snapshot["delete_files"][0]["column_stats"]["pos"]["max"], "1");
	// The server's own view of the table has the deleted row removed.
	auto rows = Call(server, "POST", "/queries/run",
	                 Json({{"text", "SELECT sku FROM inventory ORDER BY sku"},
	                       {"catalog_id", server.CatalogId("sample")},
	                       {"schema_id", server.SchemaId("sample", "main")}})
	                     .dump());
	EXPECT_EQ(rows.body, "{\"sku\":\"A-1\"}\n{\"sku\":\"A-3\"}\n{\"sku\":\"B-1\"}\n{\"sku\":\"B-2\"}\n");
}

TEST(FakeServerSnapshot, SignFilesBatchLimitAndUnknownPaths) {
	FakeServer server;
	// A limit of 2 lies below the four files of orders, so signing them all in one request goes
	// over it.
	server.Settings({{"sign_files_max_batch", 2}});
	auto path = TablePath(server, "main", "orders");
	auto snapshot = CallJson(server, "GET", path + "/snapshot", 200);
	Json paths = Json::array();
	for (auto &file : snapshot["data_files"]) {
		paths.push_back(file["path"]);
	}
	auto too_many = CallJson(server, "POST", path + "/sign-files", 400,
	                         Json({{"snapshot_id", snapshot["snapshot_id"]}, {"paths", paths}}).dump());
	// The request is refused as a whole, and context.max tells the client how large a batch may
	// be.
	EXPECT_EQ(too_many.dump(), R"({"code":"SIGN_FILES_BATCH_TOO_LARGE","message":"too many paths in one request",)"
	                           R"("context":{"max":2}})");
	// Two paths fit the limit. The unknown one is left out without an error, so a client has to
	// match answers by path and not by position.
	auto answer = CallJson(
	    server, "POST", path + "/sign-files", 200,
	    Json({{"snapshot_id", snapshot["snapshot_id"]}, {"paths", {paths[0], "s3://brevora-fake/elsewhere.parquet"}}})
	        .dump());
	ASSERT_EQ(answer["urls"].size(), 1u);
	EXPECT_EQ(answer["urls"][0]["path"], paths[0]);
}

TEST(FakeServerSnapshot, ProtectedTablesAndWithdrawnStorageAccess) {
	FakeServer server;
	auto path = TablePath(server, "finance", "revenue");
	auto protected_answer = CallJson(server, "GET", path + "/snapshot", 403);
	EXPECT_EQ(protected_answer["code"], "RELATION_PROTECTED_BY_POLICY");
	// The path list is empty, so nothing would be signed, yet the policy still refuses the
	// request.
	auto sign = CallJson(server, "POST", path + "/sign-files", 403, R"({"snapshot_id":1,"paths":[]})");
	EXPECT_EQ(sign["code"], "RELATION_PROTECTED_BY_POLICY");
	auto staging = CallJson(server, "POST", path + "/files/staging", 403, R"({"count":1,"intent":"APPEND"})");
	EXPECT_EQ(staging["code"], "RELATION_PROTECTED_BY_POLICY");

	// This switch works differently from protection: the snapshot still answers 200 but lists no
	// files, while signing is refused with a code of its own.
	server.Settings({{"storage_access", false}});
	auto open_path = TablePath(server, "main", "customers");
	auto denied = Call(server, "GET", open_path + "/snapshot");
	ASSERT_EQ(denied.status, 200);
	auto etag = denied.headers["etag"];
	// The last four characters include the closing quote of the etag.
	EXPECT_EQ(etag.substr(etag.size() - 4), "-s0\"");
	EXPECT_TRUE(Json::parse(denied.body)["data_files"].empty());
	auto refused = CallJson(server, "POST", open_path + "/sign-files", 403, R"({"snapshot_id":1,"paths":[]})");
	EXPECT_EQ(refused["code"], "CLIENT_STORAGE_ACCESS_DENIED");

	// The schema has to be named because revenue lives in finance. With protection lifted, the
	// path refused at the start answers 200.
	server.SetTable({{"catalog", "sample"}, {"schema", "finance"}, {"table", "revenue"}, {"protected", false}});
	server.Settings({{"storage_access", true}});
	EXPECT_EQ(Call(server, "GET", path + "/snapshot").status, 200);
}

TEST(FakeServerSnapshot, FixtureDeleteFilesMatchFullPaths) {
	// Two data files share a base name in different directories; the delete file names one of
	// them by its full path, spells its columns in mixed case and holds NULL rows.
	ServerOptions options;
	options.fixture_json = R"({"catalogs":[{"name":"lake","schemas":[{"name":"main","tables":[{
	  "name":"parts","columns":[{"name":"id","type":"INTEGER"}],
	  "files":[{"path":"x=1/data.parquet","rows":[[1],[2],[3]]},{"path":"x=2/data.parquet","rows":[[4],[5],[6]]}],
	  "delete_files":[{"path":"del/d.parquet","columns":["FILE_PATH","Pos"],
	                   "rows":[["x=2/data.parquet",0],[null,1],["x=2/data.parquet",null],["x=2/data.parquet",2]]}]
	}]}]}]})";
	FakeServer server(options);
	auto table = server.Table("lake", "main", "parts");
	ASSERT_EQ(table["data_files"].size(), 2u);
	ASSERT_EQ(table["delete_files"].size(), 1u);
	auto rows = Call(server, "POST", "/queries/run",
	                 Json({{"text", "SELECT id FROM parts ORDER BY id"},
	                       {"catalog_id", server.CatalogId("lake")},
	                       {"schema_id", server.SchemaId("lake", "main")}})
	                     .dump());
	ASSERT_EQ(rows.status, 200) << rows.body;
	// Positions 0 and 2 of x=2/data.parquet remove ids 4 and 6 and leave 5. The rows with a NULL
	// path or a NULL position delete nothing, and x=1/data.parquet keeps its three rows although
	// it shares the base name.
	EXPECT_EQ(rows.body, "{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n{\"id\":5}\n");
	// The delete file carries the object path of the second file, as a writer would.
	auto catalog = std::to_string(server.CatalogId("lake"));
	// TablePath looks in the catalog named sample, so the path into lake is put together here.
	auto path = "/federation/catalogs/" + catalog + "/schemas/" + std::to_string(server.SchemaId("lake", "main")) +
	            "/tables/" + std::to_string(table["id"].get<int64_t>());
	auto snapshot = CallJson(server, "GET", path + "/snapshot", 200);
	auto &stats = snapshot["delete_files"][0]["column_stats"];
	// The fixture gives a relative path, but the stored file holds the full one. The statistics
	// keep the column spelling of the fixture and count one NULL in each column.
	EXPECT_EQ(stats["FILE_PATH"]["min"], table["data_files"][1]);
	EXPECT_EQ(stats["FILE_PATH"]["null_count"], 1);
	EXPECT_EQ(stats["Pos"]["null_count"], 1);
}
