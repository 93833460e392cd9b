// /queries/run runs statements on the server's engine and answers NDJSON; writes make new
// snapshots; history is recorded.
#include "test_helpers.hpp"

using namespace brevora_fake;

namespace {

// The answer is returned unparsed because a successful body is NDJSON: two rows are two JSON
// documents, which a single parse would reject.
HttpAnswer RunQuery(FakeServer &server, const Json &body) {
	return Call(server, "POST", "/queries/run", body.dump());
}

// Unqualified names in the text resolve in the given schema. Tests adjust the result afterwards,
// by adding parameters or by setting schema_id to null.
Json Statement(FakeServer &server, const std::string &text, const std::string &schema = "main") {
	return {{"text", text}, {"catalog_id", server.CatalogId("sample")}, {"schema_id", server.SchemaId("sample", schema)}};
}

} // namespace

TEST(FakeServerQueries, RowsComeBackAsNdjsonOfTheirTypes) {
	FakeServer server;
	// One column for each encoding. A decimal travels as a string and keeps its scale ("12.30"), a
	// struct becomes an object, and a map becomes a list of key and value pairs. The blob is
	// base64: the bytes 01 FF give "Af8=".
	auto answer = RunQuery(server, Statement(server, "SELECT id, name, signed_up, NULL AS nothing, 1.5::DOUBLE AS d, "
	                                            "12.30::DECIMAL(5,2) AS amount, [1, 2] AS list, {'a': true} AS s, "
	                                            "'\\x01\\xFF'::BLOB AS b, MAP {'k': 1} AS m "
	                                            "FROM customers WHERE id <= 2 ORDER BY id"));
	ASSERT_EQ(answer.status, 200) << answer.body;
	EXPECT_EQ(answer.headers["content-type"], "application/x-ndjson");
	// The keys follow the select list, and each row, the last included, ends with a newline.
	EXPECT_EQ(answer.body,
	          "{\"id\":1,\"name\":\"Ada\",\"signed_up\":\"2023-01-15\",\"nothing\":null,\"d\":1.5,\"amount\":\"12.30\","
	          "\"list\":[1,2],\"s\":{\"a\":true},\"b\":\"Af8=\",\"m\":[[\"k\",1]]}\n"
	          "{\"id\":2,\"name\":\"Grace\",\"signed_up\":\"2023-03-02\",\"nothing\":null,\"d\":1.5,\"amount\":\"12.30\","
	          "\"list\":[1,2],\"s\":{\"a\":true},\"b\":\"Af8=\",\"m\":[[\"k\",1]]}\n");
}

TEST(FakeServerQueries, ParametersPositionalAndNamed) {
	FakeServer server;
	auto positional = Statement(server, "SELECT name FROM customers WHERE id = $1 OR country = $2 ORDER BY id");
	// Positional parameters are an array whose first element binds $1. Values are sent as strings
	// next to their type. Here id 1 finds Ada and country NL finds Edsger.
	positional["parameters"] = Json::parse(R"([{"data_type":{"name":"int32"},"value":"1"},)"
	                                       R"({"data_type":{"name":"varchar"},"value":"NL"}])");
	EXPECT_EQ(RunQuery(server, positional).body, "{\"name\":\"Ada\"}\n{\"name\":\"Edsger\"}\n");
	auto named = Statement(server, "SELECT $n::INTEGER + 1 AS v, $missing IS NULL AS is_null");
	// Named parameters are an object keyed by the name without its dollar sign. The string "41"
	// becomes a number, so v is 42, and a JSON null arrives as SQL NULL.
	named["parameters"] = Json::parse(R"({"n":{"data_type":{"name":"int64"},"value":"41"},)"
	                                  R"("missing":{"data_type":{"name":"varchar"},"value":null}})");
	EXPECT_EQ(RunQuery(server, named).body, "{\"v\":42,\"is_null\":true}\n");
}

TEST(FakeServerQueries, WritesCountRowsAndMakeSnapshots) {
	FakeServer server;
	// Both snapshot ids are read before the write; orders serves as the control that must not
	// move.
	auto before = server.Table("sample", "main", "customers")["snapshot_id"].get<int64_t>();
	auto untouched = server.Table("sample", "main", "orders")["snapshot_id"].get<int64_t>();
	auto answer = RunQuery(server, Statement(server, "UPDATE customers SET country = 'DE' WHERE id IN (1, 2)"));
	ASSERT_EQ(answer.status, 200) << answer.body;
	// A write answers with one row holding the number of changed rows, here ids 1 and 2.
	EXPECT_EQ(answer.body, "{\"count\":2}\n");
	EXPECT_GT(server.Table("sample", "main", "customers")["snapshot_id"].get<int64_t>(), before);
	EXPECT_EQ(server.Table("sample", "main", "orders")["snapshot_id"].get<int64_t>(), untouched);
	// The new snapshot's files hold the changed rows.
	auto rows = RunQuery(server, Statement(server, "SELECT count(*) AS n FROM customers WHERE country = 'DE'"));
	// Exactly 2 holds as long as no other customer in the fixture has the country DE.
	EXPECT_EQ(rows.body, "{\"n\":2}\n");
	auto history = server.History();
	ASSERT_FALSE(history.empty());
	// The test makes no finish call, so the server itself closes the history entry of a statement
	// it runs.
	EXPECT_EQ(history[0]["source"], "queries/run");
	EXPECT_EQ(history[0]["finish"]["status"], "success");
}

TEST(FakeServerQueries, ProtectedTablesShowAReaderOnlyTheRowsTheirPredicateLetsThrough) {
	FakeServer server;
	// The finance table holds two rows, and the row predicate lets one of them through.
	auto answer = RunQuery(server, Statement(server, "SELECT region FROM revenue ORDER BY region", "finance"));
	EXPECT_EQ(answer.body, "{\"region\":\"emea\"}\n");
	// The hidden rows are only hidden: the next read without the policy's table sees them whole.
	auto again = RunQuery(server, Statement(server, "SELECT count(*) AS n FROM revenue", "finance"));
	EXPECT_EQ(again.body, "{\"n\":1}\n");
	// An empty predicate lifts the filter, and the same count goes from 1 to 2.
	server.Control("POST", "/_control/table",
	               R"({"catalog": "sample", "schema": "finance", "table": "revenue", "row_predicate": ""})");
	EXPECT_EQ(RunQuery(server, Statement(server, "SELECT count(*) AS n FROM revenue", "finance")).body,
	          "{\"n\":2}\n");
}

TEST(FakeServerQueries, UnqualifiedNamesWithoutADefaultSchemaResolveNowhere) {
	FakeServer server;
	auto statement = Statement(server, "SELECT count(*) AS n FROM customers");
	// The catalog stays set, so the missing schema alone causes the refusal.
	statement["schema_id"] = nullptr;
	auto answer = RunQuery(server, statement);
	EXPECT_EQ(answer.status, 400);
	EXPECT_NE(answer.body.find("QUERY_TABLE_CONTEXT_MISSING"), std::string::npos) << answer.body;
}

TEST(FakeServerQueries, FailuresAnswerWithACode) {
	FakeServer server;
	// The table is built after the server because the statements need its ids. The last case names
	// $1 but sends no parameters, which counts as a failed query and not as a malformed request.
	struct Case {
		Json body;
		int status;
		std::string code;
	} cases[] = {
	    {Statement(server, "SELECT * FROM no_such_table"), 400, "QUERY_FAILED"},
	    {{{"text", "SELECT 1"}, {"catalog_id", 424242}, {"schema_id", nullptr}}, 404, "CATALOG_NOT_FOUND"},
	    {Statement(server, "SELECT $1::INTEGER"), 400, "QUERY_FAILED"},
	};
	for (auto &c : cases) {
		auto answer = RunQuery(server, c.body);
		EXPECT_EQ(answer.status, c.status) << c.body.dump();
		EXPECT_EQ(Json::parse(answer.body)["code"], c.code);
	}
	// Statements that fail are recorded too, with a finish of their own.
	auto history = server.History();
	EXPECT_EQ(history.back()["finish"]["status"], "error");
}

TEST(FakeServerQueries, HistoryEndpoints) {
	FakeServer server;
	auto base = "/federation/catalogs/" + std::to_string(server.CatalogId("sample")) + "/queries";
	// Here the client runs the statement itself and reports it in two steps: start gives a
	// query_id, and finish closes it.
	auto started = CallJson(server, "POST", base, 201, R"({"text":"SELECT 1"})");
	auto id = started["query_id"].get<int64_t>();
	auto finish = base + "/" + std::to_string(id) + "/finish";
	EXPECT_EQ(Call(server, "POST", finish, R"({"status":"error","duration_ms":12,"message":"boom"})").status, 204);
	// A query can be finished once; a second report conflicts, and an unknown id is a 404.
	EXPECT_EQ(Call(server, "POST", finish, R"({"status":"success","duration_ms":1})").status, 409);
	EXPECT_EQ(Call(server, "POST", base + "/999999/finish", R"({"status":"success","duration_ms":1})").status, 404);
	auto history = server.History();
	ASSERT_EQ(history.size(), 1u);
	EXPECT_EQ(history[0]["text"], "SELECT 1");
	// The first report is kept as sent, so the refused second one has not turned the error into a
	// success.
	EXPECT_EQ(history[0]["finish"].dump(), R"({"status":"error","duration_ms":12,"message":"boom"})");
}

TEST(FakeServerQueries, ViewsAreReadableAndUnqualifiedNamesUseTheDefaultSchema) {
	FakeServer server;
	auto answer = RunQuery(server, Statement(server, "SELECT count(*) AS n FROM big_orders"));
	ASSERT_EQ(answer.status, 200) << answer.body;
	// With finance as the default schema the bare name is found there. Its orders column adds up
	// to 100, the row count the snapshot tests expect of main.orders.
	auto across = RunQuery(server, Statement(server, "SELECT sum(orders) AS n FROM customer_orders", "finance"));
	EXPECT_EQ(across.body, "{\"n\":100}\n");
	// A name that carries its schema needs no default one; the catalog id is enough.
	auto no_schema = Statement(server, "SELECT count(*) AS n FROM main.customers");
	no_schema["schema_id"] = nullptr;
	EXPECT_EQ(RunQuery(server, no_schema).body, "{\"n\":5}\n");
}
