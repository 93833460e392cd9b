// What /queries/run refuses before running a statement: parameters the policy does not allow,
// bare '?' placeholders, and INSERTs that write a masked column. Also the staging expiry that a
// test sets apart from the URL lifetime.
#include "test_helpers.hpp"

using namespace brevora_fake;

namespace {

Json Statement(FakeServer &server, const std::string &text) {
	return {{"text", text}, {"catalog_id", server.CatalogId("sample")}, {"schema_id", server.SchemaId("sample", "main")}};
}

// The body is taken by value, so the parameter is added to a copy and the caller's statement stays
// as it was.
Json WithParameter(Json body) {
	body["parameters"] = Json::parse(R"([{"data_type":{"name":"int32"},"value":"7"}])");
	return body;
}

} // namespace

TEST(FakeServerQueryChecks, RefusalsBeforeAStatementRuns) {
	FakeServer server;
	// Set once, before the loop, so the mask holds for each case. No schema is named, and the
	// inserts into main.customers below still meet it.
	server.SetTable({{"catalog", "sample"}, {"table", "customers"}, {"masked_columns", {"country"}}});
	// Column names match the mask without regard to case, so Country is refused. An INSERT without
	// a column list writes every column and is refused as well. A question mark inside a string
	// literal is no placeholder and runs even without the capability.
	struct Case {
		const char *name;
		Json body;
		bool query_parameters;
		int status;
		const char *code; // empty: runs
	} cases[] = {
	    {"parameters allowed", WithParameter(Statement(server, "SELECT $1 + 1 AS v")), true, 200, ""},
	    {"parameters without the capability", WithParameter(Statement(server, "SELECT $1 + 1 AS v")), false, 400,
	     "PARAMETERS_NOT_SUPPORTED"},
	    {"a bare question mark", WithParameter(Statement(server, "SELECT ? + 1 AS v")), true, 400, "INVALID_REQUEST"},
	    {"a question mark in a string", Statement(server, "SELECT '?' AS v"), false, 200, ""},
	    {"insert naming a masked column",
	     Statement(server, "INSERT INTO sample.main.customers (id, Country) VALUES (9, 'x')"), true, 403,
	     "WRITE_TO_MASKED_COLUMN"},
	    {"insert of every column", Statement(server, "INSERT INTO customers VALUES (9, 'n', 'x', NULL)"), true, 403,
	     "WRITE_TO_MASKED_COLUMN"},
	    {"insert leaving the masked column out", Statement(server, "INSERT INTO customers (id, name) VALUES (9, 'n')"),
	     true, 200, ""},
	};
	for (auto &c : cases) {
		// The policy is sent in full for each case, so none inherits the capability from the one
		// before. Json::array() gives an empty list, where a default Json would be null.
		Json policy = {{"local_execution", "allowed"}, {"local_result_cache", "allowed"}};
		policy["capabilities"] = c.query_parameters ? Json::array({"QUERY_PARAMETERS"}) : Json::array();
		server.Settings({{"policy", policy}});
		auto answer = Call(server, "POST", "/queries/run", c.body.dump());
		EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
		// An empty string starts with its terminating zero, so cases that run skip the code check.
		if (*c.code) {
			EXPECT_EQ(Json::parse(answer.body)["code"], c.code) << c.name;
		}
	}
}

TEST(FakeServerQueryChecks, StagingExpiryIsSetApartFromTheUrlLifetime) {
	FakeServer server;
	// Two distinct values show which setting drives which field: the signed URL must say 900.
	server.Settings({{"staging_expiry_seconds", 30}, {"url_lifetime_seconds", 900}});
	auto slots = CallJson(server, "POST", TablePath(server, "main", "customers") + "/files/staging", 201,
	                      R"({"count":1,"intent":"APPEND"})");
	auto url = slots["files"][0]["upload_url"].get<std::string>();
	EXPECT_NE(url.find("X-Amz-Expires=900"), std::string::npos) << url;
	auto expires = slots["files"][0]["url_expires_at"].get<std::string>();
	EXPECT_FALSE(expires.empty());
	// Zero switches the separate expiry off. The first slot expired after 30 seconds and this one
	// after 900, a gap that a slow run only widens.
	server.Settings({{"staging_expiry_seconds", 0}});
	auto later = CallJson(server, "POST", TablePath(server, "main", "customers") + "/files/staging", 201,
	                      R"({"count":1,"intent":"APPEND"})");
	// Comparing as text works because both timestamps have the same fixed-width format, which
	// sorts by time.
	EXPECT_GT(later["files"][0]["url_expires_at"].get<std::string>(), expires)
	    << "back to the URL lifetime: a later expiry";
}
