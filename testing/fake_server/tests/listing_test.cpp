// Policy, identity, catalogs and the listing endpoints answer with the shapes clients read.
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

using namespace brevora_fake;

namespace {

std::map<std::string, std::string> Bearer(const FakeServer &server) {
	return {{"Authorization", "Bearer " + server.Token()}};
}

// The status check is not fatal: a mismatch is reported with the path and body, and the body is
// still parsed, so an answer that is not JSON throws out of the test.
Json GetJson(FakeServer &server, const std::string &path, int expected_status = 200) {
	auto answer = HttpRequest(server, "GET", path, "", Bearer(server));
	EXPECT_EQ(answer.status, expected_status) << path << ": " << answer.body;
	return Json::parse(answer.body);
}

} // namespace

TEST(FakeServerListing, PolicyIdentityAndCatalogs) {
	FakeServer server;
	auto policy = GetJson(server, "/federation/policy");
	EXPECT_EQ(policy["local_execution"], "allowed");
	EXPECT_EQ(policy["local_result_cache"], "allowed");
	// The whole array is compared, so an extra capability fails as well as a missing one.
	EXPECT_EQ(policy["capabilities"], Json::array({"QUERY_PARAMETERS"}));

	auto identity = GetJson(server, "/auth/me/identity");
	EXPECT_GT(identity["principal_id"].get<int64_t>(), 0);
	EXPECT_GT(identity["role_id"].get<int64_t>(), 0);

	auto catalogs = GetJson(server, "/federation/catalogs");
	// Fatal, because the checks below index entry 0.
	ASSERT_EQ(catalogs.size(), 1u);
	EXPECT_EQ(catalogs[0]["name"], "sample");
	EXPECT_TRUE(catalogs[0]["id"].is_number_integer());
	EXPECT_EQ(catalogs[0]["storage"]["presigning"], true);
	EXPECT_TRUE(catalogs[0]["catalog_version_etag"].is_string());
}

TEST(FakeServerListing, SchemasTablesAndViews) {
	FakeServer server;
	// Ids are asked of the running server and put into the paths, so the test does not depend on
	// how they are numbered.
	auto catalog = std::to_string(server.CatalogId("sample"));
	auto schemas = GetJson(server, "/federation/catalogs/" + catalog + "/schemas");
	ASSERT_EQ(schemas.size(), 2u);
	EXPECT_EQ(schemas[0]["name"], "main");
	EXPECT_EQ(schemas[1]["name"], "finance");

	// The id comes from the listing itself, which also shows that a listed id is accepted one
	// level further down.
	auto main_id = std::to_string(schemas[0]["id"].get<int64_t>());
	auto tables = GetJson(server, "/federation/catalogs/" + catalog + "/schemas/" + main_id + "/tables");
	ASSERT_EQ(tables.size(), 4u);
	// Tables are picked by position, so their order is part of the check: customers is 0, orders 1
	// and events 2.
	auto &customers = tables[0];
	EXPECT_EQ(customers["name"], "customers");
	EXPECT_EQ(customers["description"], "People who bought something");
	EXPECT_GT(customers["current_snapshot_id"].get<int64_t>(), 0);
	EXPECT_EQ(customers["column_restricted_for_principal"], false);
	ASSERT_EQ(customers["columns"].size(), 4u);
	// Comparing the dumped text pins the order of the keys and the absence of extra ones, which
	// checks on single fields would miss.
	EXPECT_EQ(customers["columns"][0].dump(),
	          R"({"name":"id","type_name":"int32","data_type":{"name":"int32"},"nullable":false,)"
	          R"("description":"Customer number"})");
	EXPECT_EQ(customers["columns"][3]["data_type"], Json({{"name", "date"}}));
	auto &events = tables[2];
	// Nested types recurse: a list holds its element type under value_type, and a struct maps each
	// field name to a type under keys.
	EXPECT_EQ(events["columns"][2]["data_type"].dump(), R"({"name":"list","value_type":{"name":"varchar"}})");
	EXPECT_EQ(events["columns"][3]["data_type"].dump(),
	          R"({"name":"struct","keys":{"source":{"name":"varchar"},"weight":{"name":"float64"}}})");
	auto &orders = tables[1];
	EXPECT_EQ(orders["columns"][2]["data_type"].dump(), R"({"name":"decimal","precision":10,"scale":2})");

	auto views = GetJson(server, "/federation/catalogs/" + catalog + "/schemas/" + main_id + "/views");
	ASSERT_EQ(views.size(), 1u);
	EXPECT_EQ(views[0]["name"], "big_orders");
	// The listing describes a view by name and columns and keeps its SQL text out.
	EXPECT_FALSE(views[0].contains("sql"));
	EXPECT_EQ(views[0]["columns"].size(), 3u);
}

TEST(FakeServerListing, UnknownIdsAndPathsAnswer404) {
	FakeServer server;
	// The status is 404 in all three cases, so the code tells them apart. An unknown catalog on
	// the tables path is reported as a missing schema, not as a missing catalog.
	struct Case {
		std::string path;
		std::string code;
	} cases[] = {
	    {"/federation/catalogs/999999/schemas", "CATALOG_NOT_FOUND"},
	    {"/federation/catalogs/999999/schemas/1/tables", "SCHEMA_NOT_FOUND"},
	    {"/federation/nothing-here", "NOT_FOUND"},
	};
	for (auto &c : cases) {
		auto body = GetJson(server, c.path, 404);
		EXPECT_EQ(body["code"], c.code) << c.path;
	}
}

TEST(FakeServerListing, TokensAreChecked) {
	auto other = UniqueToken("second");
	// The options are filled by position, so the token list has to stay fourth. Both tokens are
	// accepted side by side.
	FakeServer server(ServerOptions{true, "", "", {UniqueToken("first"), other}});
	// The third case sends a valid token without the "Bearer " prefix and is still refused.
	struct Case {
		std::map<std::string, std::string> headers;
		int status;
	} cases[] = {
	    {{}, 401},
	    {{{"Authorization", "Bearer wrong"}}, 401},
	    {{{"Authorization", server.Token()}}, 401},
	    {{{"Authorization", "Bearer " + server.Token()}}, 200},
	    {{{"Authorization", "Bearer " + other}}, 200},
	};
	for (auto &c : cases) {
		auto answer = HttpRequest(server, "GET", "/federation/catalogs", "", c.headers);
		EXPECT_EQ(answer.status, c.status);
		// A 200 answer is the catalog list, which has no code to look at.
		if (c.status == 401) {
			EXPECT_EQ(Json::parse(answer.body)["code"], "UNAUTHENTICATED");
		}
	}
	// Replacing the accepted tokens takes effect at once: the old one is rejected.
	auto replacement = UniqueToken("replacement");
	server.Settings({{"tokens", Json::array({{{"token", replacement}, {"principal_id", 7}, {"role_id", 3}}})}});
	EXPECT_EQ(HttpRequest(server, "GET", "/federation/catalogs", "", {{"Authorization", "Bearer " + other}}).status, 401);
	auto identity = HttpRequest(server, "GET", "/auth/me/identity", "", {{"Authorization", "Bearer " + replacement}});
	// The identity is the pair of ids registered with the token in the settings call above.
	EXPECT_EQ(identity.body, R"({"principal_id":7,"role_id":3})");
}
