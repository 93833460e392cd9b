/*
 * Drives the client's API calls against the fixture's fake server and checks both sides: the value
 * or error the caller gets, and the requests the server recorded, down to body text, headers and
 * number of attempts. Settings shape the server's answers until they are set again, while faults
 * are canned answers used up by matching requests in the order they were added. Recorded requests
 * pile up within a test, so counts refer to what was sent since the journal was last cleared.
 * Conditions a caller can act on, such as an absent, protected or stale table, come back as result
 * fields, and other refusals raise.
 */
#include "client/brevora_federation_types.hpp"
#include "client/brevora_record_parsers.hpp"
#include "client/brevora_server_errors.hpp"
#include "test/brevora_server_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace duckdb;
using brevora_fake::FaultSpec;
using brevora_fake::Json;

namespace {

// Looks up the ids of the sample catalog, its schema and the customers table before each test,
// since the request paths are built from ids and not from names.
class BrevoraApiTest : public BrevoraServerTest {
protected:
	void SetUp() override {
		BrevoraServerTest::SetUp();
		catalog = Server().CatalogId("sample");
		schema = Server().SchemaId("sample", "main");
		customers = Server().TableId("sample", "main", "customers");
	}
	// Expects exactly one recorded request for this method and path, so a test that repeats a call
	// must clear the journal first. The empty string keeps a failed expectation from reading the
	// back of an empty list.
	string Body(const string &method, const string &path) {
		auto sent = Sent(method, path);
		EXPECT_EQ(sent.size(), 1u) << method << " " << path;
		return sent.empty() ? string() : sent.back().body;
	}
	// Queues a canned answer for the next `count` requests that match. A count above what the test
	// expects to use makes an unwanted retry visible, because the retry meets the same failure and
	// is recorded.
	void Fault(const string &method, const string &path, int status, const string &body, int count = 1) {
		FaultSpec fault;
		fault.method = method;
		fault.path = path;
		fault.status = status;
		fault.body = body;
		fault.count = count;
		Server().AddFault(fault);
	}
	// The create, alter and view calls write such a column as name, nullable and data_type, in
	// that order; the tests compare that text literally.
	BrevoraColumnInfo Column(const string &name, const LogicalType &type, bool nullable) {
		BrevoraColumnInfo column;
		column.name = name;
		column.type = type;
		column.from_data_type = true;
		column.nullable = nullable;
		return column;
	}

	int64_t catalog = 0;
	int64_t schema = 0;
	int64_t customers = 0;
};

} // namespace

TEST_F(BrevoraApiTest, PolicyAnswers) {
	// The mixed case of "Allowed" is deliberate input: the value is matched without regard to
	// case. `query_parameters` comes from the capabilities list, not from a field of its own.
	Server().Settings(Json {{"policy", {{"local_execution", "Allowed"},
	                                    {"local_result_cache", "denied"},
	                                    {"policy_version", "p-3"},
	                                    {"capabilities", {"QUERY_PARAMETERS"}}}}});
	auto policy = Api().GetPolicy();
	EXPECT_TRUE(policy.local_execution);
	EXPECT_FALSE(policy.local_result_cache);
	EXPECT_EQ(policy.policy_version, "p-3");
	EXPECT_TRUE(policy.query_parameters);
	EXPECT_TRUE(policy.fetched);

	// These three statuses are taken as a server without a policy endpoint. Both permissions then
	// default to true, and `fetched` stays false so that a caller can tell the defaults from a
	// real answer.
	for (int status : {404, 405, 501}) {
		Server().Settings(Json {{"policy_status", status}});
		auto absent = Api().GetPolicy();
		EXPECT_TRUE(absent.local_execution && absent.local_result_cache) << status;
		EXPECT_FALSE(absent.fetched || absent.query_parameters) << status;
	}
	// A 500 says nothing about whether a policy exists, so it raises instead of falling back to
	// the permissive defaults. Only the start of the message is compared, since the text after the
	// status comes from the answer.
	Server().Settings(Json {{"policy_status", 500}});
	auto message = ErrorOf([&] { Api().GetPolicy(); });
	EXPECT_EQ(message.rfind("Brevora GET /federation/policy failed for " + Server().Endpoint() +
	                            "/federation/policy: HTTP 500: ",
	                        0),
	          0u)
	    << message;
	Server().Settings(Json {{"policy_status", 200}});
}

TEST_F(BrevoraApiTest, IdentityProbeAndFullRequest) {
	string token = Server().Token();
	// Ties the fixture's own token to principal 7 and role 3, so the ids read back below can only
	// come from the server's answer for that token.
	Server().Settings(Json {{"tokens", {{{"token", token}, {"principal_id", 7}, {"role_id", 3}}}}});
	auto identity = Api().ProbeIdentity();
	EXPECT_EQ(identity.status, BrevoraIdentityStatus::KNOWN);
	EXPECT_EQ(identity.principal_id, 7);
	EXPECT_EQ(identity.role_id, 3);
	EXPECT_EQ(Api().GetIdentity().role_id, 3);

	// A missing endpoint has its own status, apart from the UNKNOWN that a failing endpoint gives
	// further down.
	Server().Settings(Json {{"identity_status", 404}});
	EXPECT_EQ(Api().ProbeIdentity().status, BrevoraIdentityStatus::NO_ENDPOINT);
	Server().Settings(Json {{"identity_status", 200}});

	// The probe tries once and never raises for a status.
	Server().ClearJournal();
	// Five failures are queued although one should be used: a second attempt would also get 503
	// and raise the count below. The empty `waits` shows that no pause before a retry was asked
	// for either.
	Fault("GET", "/auth/me/identity", 503, "{}", 5);
	EXPECT_EQ(Api().ProbeIdentity().status, BrevoraIdentityStatus::UNKNOWN);
	EXPECT_EQ(Sent("GET", "/auth/me/identity").size(), 1u);
	EXPECT_TRUE(waits.empty());
}

TEST_F(BrevoraApiTest, CatalogListing) {
	auto catalogs = Api().ListCatalogs();
	ASSERT_FALSE(catalogs.empty());
	EXPECT_EQ(catalogs[0].name, "sample");
	EXPECT_EQ(catalogs[0].id, catalog);
	EXPECT_EQ(catalogs[0].storage_kind, "s3");
	EXPECT_TRUE(catalogs[0].presigning);

	// Three malformed answers, all with status 200, end differently. An object where an array is
	// expected counts as an empty list, an id given as a string raises a type error instead of
	// being converted, and text that is not JSON raises a message naming the request.
	Fault("GET", "/federation/catalogs", 200, R"({"catalogs":[]})");
	EXPECT_TRUE(Api().ListCatalogs().empty());
	Fault("GET", "/federation/catalogs", 200, R"([{"id":"4"}])");
	EXPECT_THROW(Api().ListCatalogs(), BrevoraJson::type_error);
	Fault("GET", "/federation/catalogs", 200, "<html>");
	auto message = ErrorOf([&] { Api().ListCatalogs(); });
	EXPECT_EQ(message, "Brevora GET /federation/catalogs returned unparseable JSON from " + Server().Endpoint() +
	                       "/federation/catalogs");
}

TEST_F(BrevoraApiTest, SchemaBodiesAndDrops) {
	auto created = Api().CreateSchema(catalog, "staging_area");
	EXPECT_EQ(Body("POST", BrevoraCatalogPath(catalog) + "/schemas"), R"({"name":"staging_area"})");
	EXPECT_GT(created.id, 0);
	EXPECT_EQ(created.name, "staging_area");
	bool listed = false;
	for (auto &info : Api().ListSchemas(catalog)) {
		// The schema list may hold other schemas too, so the test looks for the new id anywhere in
		// it instead of comparing the whole list.
		listed |= info.id == created.id;
	}
	EXPECT_TRUE(listed);
	// Dropping what is already gone returns false and does not raise, so the second call tells
	// "dropped now" from "was not there".
	EXPECT_TRUE(Api().DropSchema(catalog, created.id));
	EXPECT_FALSE(Api().DropSchema(catalog, created.id));

	// The byte 0xFF is not valid UTF-8, so building the JSON body throws before a request leaves.
	// The one POST counted is the successful creation above.
	EXPECT_THROW(Api().CreateSchema(catalog, "bad\xFF"), BrevoraJson::type_error);
	EXPECT_EQ(Sent("POST", BrevoraCatalogPath(catalog) + "/schemas").size(), 1u);
}

TEST_F(BrevoraApiTest, TableBodiesInKeyOrder) {
	string tables = BrevoraSchemaPath(catalog, schema) + "/tables";
	auto change = Api().CreateTable(catalog, schema, "client_events",
	                                {Column("id", LogicalType::BIGINT, false), Column("note", LogicalType::VARCHAR, true)});
	// The type part is produced by the same converter the client uses, so this checks the key
	// order and layout around it and not the encoding of the types themselves.
	string expected_columns = "[" + string("{\"name\":\"id\",\"nullable\":false,\"data_type\":") +
	                          FederationTypeToJson(LogicalType::BIGINT).dump() +
	                          "},{\"name\":\"note\",\"nullable\":true,\"data_type\":" +
	                          FederationTypeToJson(LogicalType::VARCHAR).dump() + "}]";
	EXPECT_EQ(Body("POST", tables), R"({"name":"client_events","columns":)" + expected_columns + "}");
	ASSERT_GT(change.id, 0);
	string table_path = BrevoraTablePath(catalog, schema, change.id);

	// All three kinds of change travel in one PATCH, in the order add, drop, rename.
	Api().AlterTable(catalog, schema, change.id, {Column("extra", LogicalType::INTEGER, true)}, {"note"}, "client_events",
	                 "events2");
	EXPECT_EQ(Body("PATCH", table_path),
	          R"({"add_columns":[{"name":"extra","nullable":true,"data_type":)" +
	              FederationTypeToJson(LogicalType::INTEGER).dump() +
	              R"(}],"drop_columns":["note"],"rename":{"from":"client_events","to":"events2"}})");
	Server().ClearJournal();
	// Empty lists leave their keys out entirely: a pure rename must not carry empty `add_columns`
	// or `drop_columns`. The journal was cleared because the earlier PATCH went to the same path.
	Api().AlterTable(catalog, schema, change.id, {}, {}, "events2", "events3");
	EXPECT_EQ(Body("PATCH", table_path), R"({"rename":{"from":"events2","to":"events3"}})");

	Server().ClearJournal();
	Api().SetTableComment(catalog, schema, change.id, false, "", false, "Things that happened");
	EXPECT_EQ(Body("PATCH", table_path), R"({"set_comment":{"value":"Things that happened"}})");
	Server().ClearJournal();
	// The first flag chooses a column comment over the table comment, and the second sends null in
	// place of the text. Compare the call above, where both are false and the text goes out under
	// `set_comment`.
	Api().SetTableComment(catalog, schema, change.id, true, "id", true, "");
	EXPECT_EQ(Body("PATCH", table_path), R"({"set_column_comments":{"id":null}})");

	EXPECT_TRUE(Api().DropTable(catalog, schema, change.id));
	EXPECT_FALSE(Api().DropTable(catalog, schema, change.id));
	// A conflict is not folded into the false that means "not there"; it raises, with the method
	// and path at the start of the message.
	Fault("DELETE", table_path, 409, R"({"code":"IN_USE"})");
	auto message = ErrorOf([&] { Api().DropTable(catalog, schema, change.id); });
	EXPECT_EQ(message.rfind("Brevora DELETE " + table_path + " failed for ", 0), 0u) << message;

	// A creation is repeated after 503; a drop is not.
	Server().ClearJournal();
	// The one queued 503 is used up by the first attempt, so the second reaches the server's
	// normal handling and the creation goes through.
	Fault("POST", tables, 503, "{}");
	Api().CreateTable(catalog, schema, "events_again", {Column("id", LogicalType::BIGINT, false)});
	EXPECT_EQ(Sent("POST", tables).size(), 2u);
}

TEST_F(BrevoraApiTest, ListingsThatAreNotArraysAreEmpty) {
	string tables = BrevoraSchemaPath(catalog, schema) + "/tables";
	// Shows first that the schema does have tables, so the empty result that follows comes from
	// the shape of the answer.
	EXPECT_FALSE(Api().ListTables(catalog, schema).empty());
	Fault("GET", tables, 200, R"({"tables":[]})");
	EXPECT_TRUE(Api().ListTables(catalog, schema).empty());
	Fault("GET", BrevoraSchemaPath(catalog, schema) + "/views", 200, "{}");
	EXPECT_TRUE(Api().ListViews(catalog, schema).empty());
}

TEST_F(BrevoraApiTest, ViewsWithValidators) {
	string views = BrevoraSchemaPath(catalog, schema) + "/views";
	auto id = Api().CreateView(catalog, schema, "recent", {Column("id", LogicalType::INTEGER, true)},
	                           "SELECT id FROM customers");
	EXPECT_EQ(Body("POST", views), R"({"name":"recent","sql":"SELECT id FROM customers","columns":[{"name":"id","nullable":true,"data_type":)" +
	                                   FederationTypeToJson(LogicalType::INTEGER).dump() + "}]}");
	ASSERT_GT(id, 0);
	string view_path = views + "/" + std::to_string(id);

	// An empty validator means an unconditional read: the header is left out, not sent empty.
	auto first = Api().GetView(catalog, schema, id, "");
	EXPECT_EQ(first.view.sql, "SELECT id FROM customers");
	EXPECT_FALSE(Sent("GET", view_path).back().HasHeader("If-None-Match"));
	auto again = Api().GetView(catalog, schema, id, first.etag);
	// The conditional part is checked only when the server gave a validator. For a view, the
	// unchanged answer repeats the validator that was sent.
	if (!first.etag.empty()) {
		EXPECT_TRUE(again.not_modified);
		EXPECT_EQ(again.etag, first.etag);
		EXPECT_EQ(Sent("GET", view_path).back().Header("If-None-Match"), first.etag);
	}

	Server().ClearJournal();
	// Unlike the empty lists of a table change, an empty column list is sent here as `[]`. The
	// name is not part of the body, and the id stays the same.
	EXPECT_EQ(Api().ReplaceView(catalog, schema, id, {}, "SELECT 1 AS one"), id);
	EXPECT_EQ(Body("PUT", view_path), R"({"sql":"SELECT 1 AS one","columns":[]})");

	// The code in the body decides, not the status: one 403 becomes a result field, the other is
	// expected to raise.
	Fault("GET", view_path, 403, R"({"code":"RELATION_PROTECTED_BY_POLICY"})");
	EXPECT_TRUE(Api().GetView(catalog, schema, id, "").protected_by_policy);
	Fault("GET", view_path, 403, R"({"code":"NOPE"})");
	ErrorOf([&] { Api().GetView(catalog, schema, id, ""); });

	// Only one 503 is queued, so a repeated PUT would have reached the normal handler and
	// succeeded. The error shows that a replacement is not sent again.
	Fault("PUT", view_path, 503, "{}");
	ErrorOf([&] { Api().ReplaceView(catalog, schema, id, {}, "SELECT 2"); });
	EXPECT_TRUE(Api().DropView(catalog, schema, id));
	EXPECT_TRUE(Api().GetView(catalog, schema, id, "").not_found);
	EXPECT_FALSE(Api().DropView(catalog, schema, id));
}

TEST_F(BrevoraApiTest, SnapshotIsConditionalAndProtectionEmptiesTheCaches) {
	string path = BrevoraTablePath(catalog, schema, customers) + "/snapshot";
	auto first = Api().GetTableSnapshot(catalog, schema, customers, "");
	EXPECT_GT(first.snapshot.snapshot_id, 0);
	EXPECT_FALSE(first.etag.empty());
	EXPECT_FALSE(first.snapshot.data_files.empty());
	EXPECT_FALSE(Sent("GET", path).back().HasHeader("If-None-Match"));

	auto unchanged = Api().GetTableSnapshot(catalog, schema, customers, first.etag);
	EXPECT_TRUE(unchanged.not_modified);
	// In contrast to views, an unchanged snapshot comes back with an empty validator, so a caller
	// has to keep the one it sent.
	EXPECT_TRUE(unchanged.etag.empty());
	EXPECT_EQ(Sent("GET", path).back().Header("If-None-Match"), first.etag);

	// Both caches are given an entry by hand so that their emptying can be seen. The URL expires
	// far in the future, so its removal cannot be put down to age.
	client->listing_cache->Put(catalog, schema, customers, first.snapshot, first.etag);
	client->signed_url_cache->Store(catalog, schema, customers, 1, {ParseSignedUrl(Json::parse(
	                                    R"({"path":"p","url":"https://x/p","url_expires_at":"2999-01-01T00:00:00Z"})"))});
	Fault("GET", path, 403, R"({"code":"RELATION_PROTECTED_BY_POLICY"})");
	auto protected_answer = Api().GetTableSnapshot(catalog, schema, customers, "");
	EXPECT_TRUE(protected_answer.protected_by_policy);
	EXPECT_EQ(client->listing_cache->Size(), 0u);
	EXPECT_EQ(client->signed_url_cache->Size(), 0u);

	// Another 403 code raises with an explanation of the account's policy, while the missing table
	// after it is again a result field.
	Fault("GET", path, 403, R"({"code":"CLIENT_STORAGE_ACCESS_DENIED"})");
	auto message = ErrorOf([&] { Api().GetTableSnapshot(catalog, schema, customers, ""); });
	EXPECT_NE(message.find("was refused: this account's policy does not permit clients"), string::npos);
	Fault("GET", path, 404, R"({"code":"TABLE_NOT_FOUND"})");
	EXPECT_TRUE(Api().GetTableSnapshot(catalog, schema, customers, "").not_found);
	// The canned answer has no ETag header, and the validator is then taken from
	// `catalog_version_etag` in the body.
	Fault("GET", path, 200, R"({"snapshot_id":4,"catalog_version_etag":"cv-4"})");
	auto without_header = Api().GetTableSnapshot(catalog, schema, customers, "");
	EXPECT_EQ(without_header.etag, "cv-4");
}

TEST_F(BrevoraApiTest, SignFilesBatchesAndShrinks) {
	string path = BrevoraTablePath(catalog, schema, customers) + "/sign-files";
	auto snapshot = Api().GetTableSnapshot(catalog, schema, customers, "").snapshot;
	ASSERT_FALSE(snapshot.data_files.empty());
	vector<string> paths;
	for (int i = 0; i < 2500; i++) {
		// Only the first of the 2,500 paths belongs to the snapshot. The server leaves out the
		// ones it does not know, so one URL comes back and the caller cannot match URLs to paths
		// by position.
		paths.push_back(i == 0 ? snapshot.data_files[0].path : "unknown/file-" + std::to_string(i) + ".parquet");
	}
	auto urls = Api().SignFiles(catalog, schema, customers, snapshot.snapshot_id, paths, 900, nullptr);
	ASSERT_EQ(urls.size(), 1u);
	EXPECT_EQ(urls[0].path, snapshot.data_files[0].path);
	EXPECT_GT(urls[0].url_expires_at_unix, 0);
	// Lists how many paths each signing request carried, in sending order, since the journal was
	// last cleared.
	auto sizes = [&]() {
		vector<size_t> result;
		for (auto &entry : Sent("POST", path)) {
			result.push_back(Json::parse(entry.body)["paths"].size());
		}
		return result;
	};
	// 2,500 paths go out as 900 + 900 + 700.
	EXPECT_EQ(sizes(), vector<size_t>({900, 900, 700}));
	auto first_body = Sent("POST", path)[0].body;
	EXPECT_EQ(first_body.rfind("{\"snapshot_id\":" + std::to_string(snapshot.snapshot_id) + ",\"paths\":[\"", 0),
	          0u);

	// The server's limit holds for the rest of the call.
	Server().ClearJournal();
	Server().Settings(Json {{"sign_files_max_batch", 250}});
	Api().SignFiles(catalog, schema, customers, snapshot.snapshot_id, vector<string>(paths.begin(), paths.begin() + 1000),
	                900, nullptr);
	// The batch of 900 is refused with the server's limit of 250. Its paths are not lost: all
	// 1,000 are then sent as four batches of 250, with no second attempt at a larger size.
	EXPECT_EQ(sizes(), vector<size_t>({900, 250, 250, 250, 250}));
	Server().Settings(Json {{"sign_files_max_batch", 1000000}});

	// Without a usable limit the batch is halved.
	Server().ClearJournal();
	// This refusal names no limit, so 900 becomes 450, and the remaining paths keep to that size.
	Fault("POST", path, 400, R"({"code":"SIGN_FILES_BATCH_TOO_LARGE"})");
	Api().SignFiles(catalog, schema, customers, snapshot.snapshot_id, vector<string>(paths.begin(), paths.begin() + 900),
	                0, nullptr);
	EXPECT_EQ(sizes(), vector<size_t>({900, 450, 450}));

	// A batch of one path cannot be halved any further, so the refusal is raised instead of being
	// retried without end.
	Fault("POST", path, 400, R"({"code":"SIGN_FILES_BATCH_TOO_LARGE"})");
	ErrorOf([&] { Api().SignFiles(catalog, schema, customers, snapshot.snapshot_id, {paths[0]}, 0, nullptr); });

	Server().ClearJournal();
	// The first batch is answered and the second refused. The whole call fails, and the third
	// batch is not sent, which is why two requests are counted below.
	Fault("POST", path, 200, R"({"urls":[]})");
	Fault("POST", path, 403, R"({"code":"RELATION_PROTECTED_BY_POLICY"})");
	// Caught by hand because the test also needs the error's extra info: `brevora_rebind` must be
	// there besides the message. FAIL covers the case where nothing is thrown.
	try {
		Api().SignFiles(catalog, schema, customers, snapshot.snapshot_id, paths, 900, nullptr);
		FAIL();
	} catch (InvalidInputException &ex) {
		ErrorData error(ex);
		EXPECT_EQ(error.ExtraInfo().at("brevora_rebind"), "true");
		EXPECT_EQ(error.RawMessage().rfind("Brevora refused to sign this table's files for your active role "
		                                   "(RELATION_PROTECTED_BY_POLICY): a row-level policy applies",
		                                   0),
		          0u);
	}
	EXPECT_EQ(Sent("POST", path).size(), 2u);

	// One path over the cap is enough for the error, which states both numbers. An empty list, at
	// the other end, is no error and gives no URLs.
	vector<string> too_many(1000001, "p");
	auto message = ErrorOf([&] { Api().SignFiles(catalog, schema, customers, 1, too_many, 900, nullptr); });
	EXPECT_EQ(message, "Brevora /sign-files: this scan needs 1000001 files signed, over the 1000000-file cap; add a "
	                   "filter so file pruning keeps fewer files");
	EXPECT_TRUE(Api().SignFiles(catalog, schema, customers, 1, {}, 900, nullptr).empty());
}

TEST_F(BrevoraApiTest, PresignedTransfersCarryNoToken) {
	auto snapshot = Api().GetTableSnapshot(catalog, schema, customers, "").snapshot;
	auto urls = Api().SignFiles(catalog, schema, customers, snapshot.snapshot_id, {snapshot.data_files[0].path}, 0,
	                            nullptr);
	ASSERT_EQ(urls.size(), 1u);
	// Cleared so that the journal holds the transfer alone and its headers can be checked at index
	// 0.
	Server().ClearJournal();
	string bytes = Api().DownloadPresignedUrl(urls[0].url);
	// Parquet files begin with these four bytes, so the download returned the file itself and not
	// an error page.
	EXPECT_EQ(bytes.substr(0, 4), "PAR1");
	auto journal = Server().Journal();
	ASSERT_EQ(journal.size(), 1u);
	EXPECT_EQ(journal[0].method, "GET");
	// The presigned URL carries its own authority; the account's token must not travel to the
	// storage host along with it.
	EXPECT_FALSE(journal[0].HasHeader("Authorization"));
	EXPECT_EQ(journal[0].Header("Accept"), "*/*");

	// URL schemes are case-insensitive, so the check for https must accept "HTTPS" as well.
	string upper = urls[0].url;
	upper.replace(0, 5, "HTTPS");
	EXPECT_EQ(Api().DownloadPresignedUrl(upper).size(), bytes.size());

	// Dropping the first five characters removes "https" and leaves "://...", so the result is the
	// same URL over plain http. It is refused, and the message hides the secret part of the URL.
	string plain = "http" + urls[0].url.substr(5);
	auto refused = ErrorOf([&] { Api().DownloadPresignedUrl(plain); });
	EXPECT_EQ(refused.rfind("Brevora refusing non-https presigned URL: http://", 0), 0u) << refused;
	EXPECT_NE(refused.find("REDACTED"), string::npos) << refused;

	// One added character makes the URL differ from what was signed, and the server answers 403.
	// The error shows a placeholder where other calls show their path, and redacts the URL.
	auto altered = urls[0].url + "0";
	auto forbidden = ErrorOf([&] { Api().DownloadPresignedUrl(altered); });
	EXPECT_EQ(forbidden.rfind("Brevora GET <presigned-url> failed for ", 0), 0u) << forbidden;
	EXPECT_NE(forbidden.find(": HTTP 403"), string::npos) << forbidden;
	EXPECT_NE(forbidden.find("REDACTED"), string::npos) << forbidden;
}

TEST_F(BrevoraApiTest, StagingUploadAndCommit) {
	auto base = Api().GetTableSnapshot(catalog, schema, customers, "").snapshot.snapshot_id;
	string table_path = BrevoraTablePath(catalog, schema, customers);
	auto staging = Api().CreateStagingFiles(catalog, schema, customers, "APPEND", 1);
	EXPECT_EQ(Body("POST", table_path + "/files/staging"), R"({"count":1,"intent":"APPEND"})");
	ASSERT_EQ(staging.files.size(), 1u);
	EXPECT_FALSE(staging.staging_id.empty());

	// A Parquet file written by this engine, uploaded as the slot asks.
	string file = (std::filesystem::temp_directory_path() / (brevora_fake::UniqueToken("upload") + ".parquet")).string();
	auto copied = con.Query("COPY (SELECT 6 AS id, 'Alan' AS name, 'GB' AS country, DATE '2024-05-01' AS signed_up) "
	                        "TO '" + file + "' (FORMAT parquet)");
	ASSERT_FALSE(copied->HasError()) << copied->GetError();
	// Binary mode matters: newline translation would alter the bytes and with them the size
	// reported in the commit.
	std::ifstream in(file, std::ios::binary);
	string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	std::filesystem::remove(file);
	Server().ClearJournal();
	Api().UploadPresignedUrl(staging.files[0].upload_url, content);
	auto put = Server().Journal();
	ASSERT_EQ(put.size(), 1u);
	EXPECT_EQ(put[0].method, "PUT");
	EXPECT_FALSE(put[0].HasHeader("Authorization"));
	EXPECT_EQ(put[0].Header("Content-Type"), "application/vnd.apache.parquet");

	// The commit describes what was really uploaded: the path the staging slot expects, the length
	// of the content in bytes and the single row the COPY wrote.
	BrevoraCommitFile committed;
	committed.path = staging.files[0].expected_path;
	committed.size_bytes = static_cast<int64_t>(content.size());
	committed.row_count = 1;

	// A stale base is a result; the server is asked again with the right one.
	auto stale = Api().CommitTable(catalog, schema, customers, staging.staging_id, base - 1, "APPEND", {committed});
	EXPECT_TRUE(stale.stale);
	EXPECT_EQ(stale.new_snapshot_id, 0);
	Server().ClearJournal();
	auto result = Api().CommitTable(catalog, schema, customers, staging.staging_id, base, "APPEND", {committed});
	EXPECT_EQ(Body("POST", table_path + "/commit"),
	          "{\"staging_id\":\"" + staging.staging_id + "\",\"base_snapshot_id\":" + std::to_string(base) +
	              ",\"intent\":\"APPEND\",\"files\":[{\"path\":\"" + committed.path +
	              "\",\"size_bytes\":" + std::to_string(content.size()) + ",\"row_count\":1}]}");
	EXPECT_TRUE(result.committed);
	EXPECT_GT(result.new_snapshot_id, base);
}

TEST_F(BrevoraApiTest, CommitAnswersAndTheOneThatIsNeverResent) {
	string commit = BrevoraTablePath(catalog, schema, customers) + "/commit";
	string staging = BrevoraTablePath(catalog, schema, customers) + "/files/staging";
	// The file entry needs only a path here, because queued faults answer these commits and the
	// server does not look at the file.
	vector<BrevoraCommitFile> files(1);
	files[0].path = "p";

	// A 200 with an empty object still counts as committed, and the missing numbers read as 0. A
	// caller must therefore go by `committed` and not by the new snapshot id.
	Fault("POST", commit, 200, "{}");
	auto empty = Api().CommitTable(catalog, schema, customers, "s1", 1, "APPEND", files);
	EXPECT_TRUE(empty.committed);
	EXPECT_EQ(empty.new_snapshot_id, 0);
	EXPECT_EQ(empty.committed_files, 0);

	// A conflict with an unrelated code raises and is not reported as a stale base, which would
	// invite a new attempt.
	Fault("POST", commit, 409, R"({"code":"OTHER_CONFLICT"})");
	ErrorOf([&] { Api().CommitTable(catalog, schema, customers, "s1", 1, "APPEND", files); });

	// The entry is put there so the protected answer has something to remove: a commit refused by
	// policy empties the listing cache just as a snapshot read does.
	client->listing_cache->Put(catalog, schema, customers, BrevoraTableSnapshot(), "e");
	Fault("POST", commit, 403, R"({"code":"RELATION_PROTECTED_BY_POLICY"})");
	EXPECT_TRUE(Api().CommitTable(catalog, schema, customers, "s1", 1, "APPEND", files).protected_by_policy);
	EXPECT_EQ(client->listing_cache->Size(), 0u);
	Fault("POST", commit, 403, R"({"code":"FORBIDDEN"})");
	ErrorOf([&] { Api().CommitTable(catalog, schema, customers, "s1", 1, "APPEND", files); });

	// A 503 (or a time-out) may follow an applied commit: sending it again could add the rows twice.
	Server().ClearJournal();
	Fault("POST", commit, 503, R"({"code":"UNAVAILABLE"})", 5);
	auto message = ErrorOf([&] { Api().CommitTable(catalog, schema, customers, "s1", 1, "APPEND", files); });
	EXPECT_NE(message.find("HTTP 503"), string::npos);
	EXPECT_EQ(Sent("POST", commit).size(), 1u);
	// A 429 means the server did not process it, so it is sent again.
	Server().ClearFaults();
	Server().ClearJournal();
	// The two faults are used in this order: the first attempt gets the 429, the second the 200
	// whose snapshot id is checked.
	Fault("POST", commit, 429, R"({"code":"THROTTLED"})");
	Fault("POST", commit, 200, R"({"new_snapshot_id":9,"committed_files":1})");
	auto after_429 = Api().CommitTable(catalog, schema, customers, "s1", 1, "APPEND", files);
	EXPECT_EQ(after_429.new_snapshot_id, 9);
	EXPECT_EQ(Sent("POST", commit).size(), 2u);

	// Staging may be repeated after 503.
	Server().ClearJournal();
	Fault("POST", staging, 503, "{}");
	Fault("POST", staging, 201, R"({"staging_id":"x"})");
	auto slots = Api().CreateStagingFiles(catalog, schema, customers, "APPEND", 1);
	EXPECT_EQ(slots.staging_id, "x");
	// An answer without a `files` key gives an empty list and no error, so a caller has to compare
	// the number of slots with the number it asked for.
	EXPECT_TRUE(slots.files.empty());
	EXPECT_EQ(Sent("POST", staging).size(), 2u);
	Fault("POST", staging, 403, R"({"code":"RELATION_PROTECTED_BY_POLICY"})");
	EXPECT_TRUE(Api().CreateStagingFiles(catalog, schema, customers, "APPEND", 1).protected_by_policy);
	// The same body that was accepted with 201 raises with 200: the status is part of what staging
	// requires.
	Fault("POST", staging, 200, R"({"staging_id":"x"})");
	ErrorOf([&] { Api().CreateStagingFiles(catalog, schema, customers, "APPEND", 1); });
}

TEST_F(BrevoraApiTest, QueryHistoryBodiesAndOutcomes) {
	string queries = BrevoraCatalogPath(catalog) + "/queries";
	// "SELECT '" is 8 bytes, so with 99,990 more the euro sign starts after 99,998. A cut at
	// 100,000 bytes would keep two of its three bytes; the text is therefore cut before the
	// character, at 99,998.
	string long_text = "SELECT '" + string(99990, 'x');
	long_text += "\xE2\x82\xAC'"; // the euro sign spans bytes 99,998 to 100,000
	auto query_id = Api().StartQuery(catalog, long_text);
	EXPECT_GT(query_id, 0);
	auto sent_text = Json::parse(Body("POST", queries))["text"].get<string>();
	EXPECT_EQ(sent_text.size(), 99998u);
	EXPECT_EQ(sent_text, long_text.substr(0, 99998));

	string finish = queries + "/" + std::to_string(query_id) + "/finish";
	// The duration is beyond a signed 32-bit integer and is sent as that type's maximum,
	// 2,147,483,647. The message of 10,000 characters goes out whole.
	Api().FinishQuery(catalog, query_id, false, 3000000000LL, string(10000, 'm'));
	EXPECT_EQ(Body("POST", finish), R"({"status":"error","duration_ms":2147483647,"message":")" + string(10000, 'm') +
	                                    "\"}");
	Server().ClearJournal();
	// Invalid UTF-8 in a query text is replaced by U+FFFD, the bytes EF BF BD, and the request is
	// sent. A schema name with the same byte raises instead.
	auto second = Api().StartQuery(catalog, "SELECT '\xFF'");
	EXPECT_EQ(Body("POST", queries), "{\"text\":\"SELECT '\xEF\xBF\xBD'\"}");
	string second_finish = queries + "/" + std::to_string(second) + "/finish";
	// The lower bound of the duration is 0, so -5 is sent as 0, and an empty message leaves its
	// key out.
	Api().FinishQuery(catalog, second, true, -5, "");
	EXPECT_EQ(Body("POST", second_finish), R"({"status":"success","duration_ms":0})");

	// A start answered 503 is not repeated; a finish answered 200 is a failure.
	Server().ClearJournal();
	Fault("POST", queries, 503, "{}");
	ErrorOf([&] { Api().StartQuery(catalog, "SELECT 1"); });
	EXPECT_EQ(Sent("POST", queries).size(), 1u);
	Fault("POST", finish, 200, "{}");
	auto message = ErrorOf([&] { Api().FinishQuery(catalog, query_id, true, 1, ""); });
	EXPECT_NE(message.find("HTTP 200"), string::npos) << message;
	// The status is the right one each time, so the id alone causes the failure. A string, a
	// fraction and a missing key get the same message, with no conversion or rounding.
	for (auto bad : {R"({"query_id":"5"})", R"({"query_id":5.5})", "{}"}) {
		Fault("POST", queries, 201, bad);
		EXPECT_EQ(ErrorOf([&] { Api().StartQuery(catalog, "SELECT 1"); }),
		          "Brevora POST " + queries + ": response carries no integer query_id");
	}
}
