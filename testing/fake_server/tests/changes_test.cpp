// Schema, table and view changes change the server's model; staging, upload and commit make
// a new snapshot and refuse a stale base.
#include "test_helpers.hpp"

using namespace brevora_fake;

namespace {

// Ids are asked from the running server, so the tests do not depend on fixed numbers.
std::string SchemaBase(FakeServer &server) {
	return "/federation/catalogs/" + std::to_string(server.CatalogId("sample")) + "/schemas";
}

std::string MainBase(FakeServer &server) {
	return SchemaBase(server) + "/" + std::to_string(server.SchemaId("sample", "main"));
}

} // namespace

TEST(FakeServerChanges, SchemasAreCreatedAndDropped) {
	FakeServer server;
	auto created = CallJson(server, "POST", SchemaBase(server), 201, R"({"name":"staging_area"})");
	EXPECT_EQ(created["name"], "staging_area");
	// Schema names are compared without regard to case, so this spelling is a duplicate.
	EXPECT_EQ(CallJson(server, "POST", SchemaBase(server), 409, R"({"name":"STAGING_AREA"})")["code"], "ALREADY_EXISTS");
	auto one = SchemaBase(server) + "/" + std::to_string(created["id"].get<int64_t>());
	EXPECT_EQ(Call(server, "DELETE", one).status, 204);
	EXPECT_EQ(Call(server, "DELETE", one).status, 404);
	// The sample catalog's own two schemas are left, so neither the refused duplicate nor the
	// dropped schema remains.
	EXPECT_EQ(CallJson(server, "GET", SchemaBase(server), 200).size(), 2u);
}

TEST(FakeServerChanges, TablesAreCreatedAlteredCommentedAndDropped) {
	FakeServer server;
	auto tables = MainBase(server) + "/tables";
	auto created = CallJson(server, "POST", tables, 201,
	                        R"({"name":"t","columns":[{"name":"a","nullable":false,"data_type":{"name":"int64"}},)"
	                        R"({"name":"d","nullable":true,"data_type":{"name":"decimal","precision":18,"scale":3}}]})");
	ASSERT_TRUE(created["id"].is_number_integer());
	EXPECT_GT(created["current_snapshot_id"].get<int64_t>(), 0);
	auto one = tables + "/" + std::to_string(created["id"].get<int64_t>());
	// The cases run in order against one table and build on each other: the rename to "t2" must
	// come before the last case, which renames from that name. The last two are refused and must
	// leave the table as it was.
	struct Case {
		std::string body;
		int status;
	} cases[] = {
	    {R"({"add_columns":[{"name":"b","nullable":true,"data_type":{"name":"list","value_type":{"name":"int32"}}}]})", 200},
	    {R"({"drop_columns":["d"]})", 200},
	    {R"({"rename":{"from":"T","to":"t2"}})", 200},
	    {R"({"set_comment":{"value":"about t2"}})", 200},
	    {R"({"set_column_comments":{"a":"the key"}})", 200},
	    {R"({"set_column_comments":{"zz":"no such column"}})", 404},
	    {R"({"rename":{"from":"t2","to":"customers"}})", 409},
	};
	for (auto &c : cases) {
		auto answer = Call(server, "PATCH", one, c.body);
		EXPECT_EQ(answer.status, c.status) << c.body << ": " << answer.body;
	}
	auto listed = CallJson(server, "GET", tables, 200);
	// Relies on the newest table being listed last. The reference points into listed, which has to
	// outlive it.
	auto &table = listed.back();
	EXPECT_EQ(table["name"], "t2");
	EXPECT_EQ(table["description"], "about t2");
	// Started with a and d, gained b, lost d: a and b remain, in that order.
	ASSERT_EQ(table["columns"].size(), 2u);
	EXPECT_EQ(table["columns"][0]["description"], "the key");
	EXPECT_EQ(table["columns"][0]["nullable"], false);
	// Comparing the dumped text also checks the nested type and the order of its keys.
	EXPECT_EQ(table["columns"][1]["data_type"].dump(), R"({"name":"list","value_type":{"name":"int32"}})");
	// A null value removes the comment, and the key then disappears from the listing instead of
	// showing null.
	EXPECT_EQ(Call(server, "PATCH", one, R"({"set_comment":{"value":null}})").status, 200);
	EXPECT_FALSE(CallJson(server, "GET", tables, 200).back().contains("description"));
	EXPECT_EQ(Call(server, "DELETE", one).status, 204);
	EXPECT_EQ(Call(server, "DELETE", one).status, 404);
	EXPECT_EQ(CallJson(server, "POST", tables, 400, R"({"name":"bad","columns":[{"name":"x","data_type":{"name":"geometry"}}]})")["code"],
	          "INVALID_DATA_TYPE");
}

TEST(FakeServerChanges, ViewsAnswerConditionalGetsAndChange) {
	FakeServer server;
	auto views = MainBase(server) + "/views";
	// The columns are sent empty; the server works them out from the SQL, which is why the answer
	// below has an int32 column.
	auto created = CallJson(server, "POST", views, 201, R"({"name":"v","sql":"SELECT id FROM customers","columns":[]})");
	auto one = views + "/" + std::to_string(created["id"].get<int64_t>());
	auto first = Call(server, "GET", one);
	ASSERT_EQ(first.status, 200);
	auto view = Json::parse(first.body);
	EXPECT_EQ(view["sql"], "SELECT id FROM customers");
	EXPECT_EQ(view["columns"][0]["data_type"], Json({{"name", "int32"}}));
	auto etag = first.headers["etag"];
	// The headers keep the first ETag for both conditional requests: it gives 304 while the view
	// is unchanged, and 200 with a new ETag after the PUT.
	auto headers = Bearer(server);
	headers["If-None-Match"] = etag;
	EXPECT_EQ(HttpRequest(server, "GET", one, "", headers).status, 304);
	EXPECT_EQ(Call(server, "PUT", one, R"({"sql":"SELECT id, name FROM customers","columns":[]})").status, 200);
	auto replaced = HttpRequest(server, "GET", one, "", headers);
	EXPECT_EQ(replaced.status, 200);
	EXPECT_NE(replaced.headers["etag"], etag);
	// Again worked out from the SQL, which now selects id and name.
	EXPECT_EQ(Json::parse(replaced.body)["columns"].size(), 2u);
	EXPECT_EQ(CallJson(server, "POST", views, 400, R"({"name":"broken","sql":"SELECT nope FROM nowhere"})")["code"],
	          "INVALID_VIEW");
	// Protection refuses reading the definition, but the DELETE below still succeeds.
	server.SetView({{"catalog", "sample"}, {"view", "v"}, {"protected", true}});
	EXPECT_EQ(CallJson(server, "GET", one, 403)["code"], "RELATION_PROTECTED_BY_POLICY");
	EXPECT_EQ(Call(server, "DELETE", one).status, 204);
	EXPECT_EQ(Call(server, "GET", one).status, 404);
}

TEST(FakeServerChanges, ScriptedViewChangesLandBeforeTheirGet) {
	FakeServer server;
	auto one = MainBase(server) + "/views/" + std::to_string(server.ViewId("sample", "main", "big_orders"));
	// Steps count GETs of this view's definition from now on, so each request below has its place:
	// the 1st sees the original, the 2nd the new SQL, the 3rd the protection, the 4th the drop.
	// One more GET in between would shift the rest.
	server.SetViewScript({{"catalog", "sample"},
	                      {"view", "big_orders"},
	                      {"steps",
	                       {{{"at_get", 2}, {"sql", "SELECT id FROM orders"}},
	                        {{"at_get", 3}, {"protected", true}},
	                        {{"at_get", 4}, {"protected", false}, {"drop", true}}}}});
	auto first = Call(server, "GET", one);
	ASSERT_EQ(first.status, 200);
	EXPECT_EQ(Json::parse(first.body)["columns"].size(), 3u);
	// Sending the original ETag shows that the scripted change took effect before the condition
	// was checked; otherwise the answer would be 304.
	auto headers = Bearer(server);
	headers["If-None-Match"] = first.headers["etag"];
	auto second = HttpRequest(server, "GET", one, "", headers);
	ASSERT_EQ(second.status, 200) << "the new SQL has a new ETag";
	EXPECT_EQ(Json::parse(second.body)["sql"], "SELECT id FROM orders");
	EXPECT_EQ(Json::parse(second.body)["columns"].size(), 1u);
	EXPECT_EQ(CallJson(server, "GET", one, 403)["code"], "RELATION_PROTECTED_BY_POLICY");
	EXPECT_EQ(Call(server, "GET", one).status, 404);
	// The listing is empty because big_orders was the only view in this schema.
	EXPECT_TRUE(CallJson(server, "GET", MainBase(server) + "/views", 200).empty());
}

TEST(FakeServerChanges, ScriptedTablesAppearBeforeTheirRequest) {
	FakeServer server;
	auto tables = MainBase(server) + "/tables";
	// The step names no schema, and the table is expected in main. With "at" 2, the first listing
	// is still without it and the second already has it.
	server.SetRequestScript(Json::array({{{"method", "GET"},
	                                      {"path", tables},
	                                      {"at", 2},
	                                      {"catalog", "sample"},
	                                      {"table", {{"name", "late"}, {"columns", {{{"name", "x"}, {"type", "INTEGER"}}}}}}}}));
	auto before = CallJson(server, "GET", tables, 200).size();
	auto after = CallJson(server, "GET", tables, 200);
	ASSERT_EQ(after.size(), before + 1);
	// A third listing of the same size shows that the step does not run again.
	EXPECT_EQ(CallJson(server, "GET", tables, 200).size(), before + 1) << "once";
	bool found = false;
	for (auto &table : after) {
		found = found || table["name"] == "late";
	}
	EXPECT_TRUE(found);
}

// Follows one append through its whole order: read the base snapshot, reserve a slot, upload to
// it, commit against that base. The refused commits in between use the same staging id, so they
// also show that a refusal does not use it up.
TEST(FakeServerChanges, StagingUploadAndCommitAppendASnapshot) {
	FakeServer server;
	auto table = TablePath(server, "main", "customers");
	auto snapshot = CallJson(server, "GET", table + "/snapshot", 200);
	auto base = snapshot["snapshot_id"].get<int64_t>();
	auto staging = CallJson(server, "POST", table + "/files/staging", 201, R"({"count":1,"intent":"APPEND"})");
	ASSERT_EQ(staging["files"].size(), 1u);
	auto slot = staging["files"][0];
	// The signature travels in the URL's query, so the upload needs no token.
	EXPECT_NE(slot["upload_url"].get<std::string>().find("X-Amz-Signature="), std::string::npos);

	// The upload is a Parquet file; the fake server's own data files serve as one here.
	auto existing = CallJson(server, "POST", table + "/sign-files", 200,
	                         Json({{"snapshot_id", base}, {"paths", {snapshot["data_files"][0]["path"]}}}).dump());
	// The signed URL is requested as it stands, without a bearer header.
	auto parquet = HttpRequest(server, "GET", existing["urls"][0]["url"].get<std::string>()).body;
	auto put = HttpRequest(server, "PUT", slot["upload_url"].get<std::string>(), parquet,
	                       {{"Content-Type", "application/vnd.apache.parquet"}});
	ASSERT_EQ(put.status, 200) << put.body;
	for (auto &entry : server.Journal()) {
		if (entry.method == "PUT") {
			EXPECT_EQ(entry.status, 200);
			EXPECT_EQ(entry.body_size, static_cast<int64_t>(parquet.size()));
			// The bearer token must not be sent to storage, where the URL itself carries the
			// permission.
			EXPECT_FALSE(entry.HasHeader("Authorization"));
		}
	}

	// The uploaded file is a copy of a sample data file with 5 rows, so the commit has to announce
	// 5.
	Json commit = {{"staging_id", staging["staging_id"]},
	               {"base_snapshot_id", base},
	               {"intent", "APPEND"},
	               {"files", {{{"path", slot["expected_path"]}, {"size_bytes", parquet.size()}, {"row_count", 5}}}}};
	// Each bad commit is a copy with one field changed, so its error code can come only from that
	// field.
	auto stale = commit;
	stale["base_snapshot_id"] = base - 1;
	EXPECT_EQ(CallJson(server, "POST", table + "/commit", 409, stale.dump())["code"], "STALE_BASE_SNAPSHOT");
	auto wrong_count = commit;
	// The server compares the announced count with the file: 4 against 5 is refused.
	wrong_count["files"][0]["row_count"] = 4;
	EXPECT_EQ(CallJson(server, "POST", table + "/commit", 400, wrong_count.dump())["code"], "FILE_MISMATCH");
	auto committed = CallJson(server, "POST", table + "/commit", 200, commit.dump());
	EXPECT_GT(committed["new_snapshot_id"].get<int64_t>(), base);
	EXPECT_EQ(committed["committed_files"], 1);
	auto after = CallJson(server, "GET", table + "/snapshot", 200);
	EXPECT_EQ(after["data_files"].size(), 2u);
	// The 5 original rows and the 5 appended ones.
	EXPECT_EQ(after["row_count_estimate"], 10);
	// The base of this repeated commit is stale by now too, yet the answer names the staging: that
	// check comes before the one on the base.
	EXPECT_EQ(CallJson(server, "POST", table + "/commit", 409, commit.dump())["code"], "STAGING_ALREADY_COMMITTED");
	// A query has to read both data files to count 10, so the commit reached the data and not only
	// the snapshot's numbers. The answer is one JSON object on a line of its own.
	auto count = Call(server, "POST", "/queries/run",
	                  Json({{"text", "SELECT count(*) AS n FROM customers"},
	                        {"catalog_id", server.CatalogId("sample")},
	                        {"schema_id", server.SchemaId("sample", "main")}})
	                      .dump());
	EXPECT_EQ(count.body, "{\"n\":10}\n");
}
