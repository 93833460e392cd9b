// Server views of an attached catalog against the fake server: each statement asks once whether
// a view's definition is current, follows a change, asks for a re-run when the view is gone, and
// binds a view whose definition a row-level policy withholds as a table read through the server.
#include "support/fake_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using brevora_fake::Json;

namespace {

class AttachViews : public ::testing::Test {
protected:
	void SetUp() override {
		// No tables behind it: the view reads nothing but its own constant.
		server.SetView({{"catalog", "sample"}, {"view", "big_orders"}, {"sql", "SELECT 42 AS answer"}});
		server.ClearJournal();
		view_path = ListPath() + "/" + std::to_string(server.ViewId("sample", "main", "big_orders"));
	}

	//! Taken before a test may drop the view.
	std::string ViewPath() {
		return view_path;
	}

	std::string ListPath() {
		return "/federation/catalogs/" + std::to_string(server.CatalogId("sample")) + "/schemas/" +
		       std::to_string(server.SchemaId("sample", "main")) + "/views";
	}

	ProcessResult Run(const std::string &statements) {
		return RunSql(server.CreateSecretSql("s") + server.AttachSql("s", "b") + statements, {"-extra-info"});
	}

	brevora_fake::FakeServer server;
	std::string view_path;
};

TEST_F(AttachViews, EachStatementAsksOnceWithTheEntrysETag) {
	auto result = Run("SELECT a.answer + c.answer FROM b.main.big_orders a, b.main.big_orders c;\n"
	                  "SELECT * FROM b.main.big_orders;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "84\n42\n");
	auto gets = server.JournalFor("GET", ViewPath());
	// The definition fetched by the listing, then one conditional GET per statement.
	ASSERT_EQ(gets.size(), 3u);
	EXPECT_FALSE(gets[0].HasHeader("If-None-Match"));
	EXPECT_EQ(gets[0].status, 200);
	for (int i : {1, 2}) {
		EXPECT_FALSE(gets[i].Header("If-None-Match").empty()) << i;
		EXPECT_EQ(gets[i].status, 304) << i;
	}
}

TEST_F(AttachViews, ChangedDefinitionsAreFollowedAndAVanishedViewAsksForARerun) {
	server.SetViewScript({{"catalog", "sample"},
	                      {"view", "big_orders"},
	                      {"steps",
	                       {{{"at_get", 3}, {"sql", "SELECT 42 AS answer"}},
	                        {{"at_get", 4}, {"sql", "SELECT 7 AS answer"}},
	                        {{"at_get", 5}, {"drop", true}}}}});
	auto result = Run("SELECT * FROM b.main.big_orders;\n"
	                  "SELECT * FROM b.main.big_orders;\n"
	                  "SELECT * FROM b.main.big_orders;\n"
	                  "SELECT * FROM b.main.big_orders;\n");
	EXPECT_EQ(result.exit_code, 1);
	EXPECT_EQ(Rows(result.out), "42\n42\n7\n");
	EXPECT_TRUE(Contains(result.err, "Brevora view \"big_orders\" was dropped or replaced on the server; the brevora "
	                                 "catalog cache was refreshed -- re-run the query."))
	    << result.err;
	EXPECT_TRUE(Contains(result.err, "extra_info brevora_rebind=true")) << result.err;

	auto gets = server.JournalFor("GET", ViewPath());
	ASSERT_EQ(gets.size(), 5u);
	std::vector<int> statuses;
	for (auto &get : gets) {
		statuses.push_back(get.status);
	}
	EXPECT_EQ(statuses, (std::vector<int> {200, 304, 200, 200, 404}));
	EXPECT_EQ(gets[2].Header("If-None-Match"), gets[1].Header("If-None-Match"));
	EXPECT_NE(gets[3].Header("If-None-Match"), gets[2].Header("If-None-Match"))
	    << "a new ETag for the same SQL is kept and sent next time";
}

TEST_F(AttachViews, WithheldDefinitionsBindAsTablesReadThroughTheServer) {
	// Withheld from the start: the listing builds the withheld entry, and statements ask without
	// a validator.
	server.SetView({{"catalog", "sample"}, {"view", "big_orders"}, {"protected", true}});
	server.ClearJournal();
	auto withheld = Run("SELECT * FROM b.main.big_orders;\n");
	// Bound as the view's table entry, whose scan the server executes.
	EXPECT_EQ(withheld.exit_code, 0) << withheld.err;
	EXPECT_EQ(server.JournalFor("POST", "/queries/run").size(), 1u);
	auto gets = server.JournalFor("GET", ViewPath());
	ASSERT_EQ(gets.size(), 2u);
	for (auto &get : gets) {
		EXPECT_FALSE(get.HasHeader("If-None-Match"));
		EXPECT_EQ(get.status, 403);
	}
	EXPECT_EQ(server.JournalFor("GET", ListPath()).size(), 2u) << "a 403 lists the views for their columns";

	// Withheld after it was listed readable.
	server.SetView({{"catalog", "sample"}, {"view", "big_orders"}, {"protected", false}});
	server.SetViewScript({{"catalog", "sample"}, {"view", "big_orders"}, {"steps", {{{"at_get", 2}, {"protected", true}}}}});
	server.ClearJournal();
	auto turned = Run("SELECT * FROM b.main.big_orders;\n");
	EXPECT_EQ(turned.exit_code, 0) << turned.err;
	EXPECT_EQ(server.JournalFor("POST", "/queries/run").size(), 1u);
	EXPECT_FALSE(Contains(turned.err, "withheld")) << "the placeholder query is never bound";
	gets = server.JournalFor("GET", ViewPath());
	ASSERT_EQ(gets.size(), 2u);
	EXPECT_EQ(gets[1].status, 403);
	EXPECT_FALSE(gets[1].Header("If-None-Match").empty());
}

TEST_F(AttachViews, WritesToAWithheldViewAreRefusedAsWritesToAView) {
	server.SetView({{"catalog", "sample"}, {"view", "big_orders"}, {"protected", true}});
	const char *writes[] = {
	    "INSERT INTO b.main.big_orders VALUES (1);\n",
	    "DELETE FROM b.main.big_orders;\n",
	    "UPDATE b.main.big_orders SET answer = 1;\n",
	    "EXPLAIN INSERT INTO b.main.big_orders VALUES (1);\n",
	};
	for (auto write : writes) {
		auto result = Run(write);
		EXPECT_EQ(result.exit_code, 1) << write;
		EXPECT_TRUE(Contains(result.err, "\"big_orders\" is a view, and a view cannot be written to"))
		    << write << result.err;
	}
	for (auto &entry : server.JournalWithoutHistory()) {
		EXPECT_EQ(entry.method, "GET") << "a refused write sends nothing but reads: " << entry.path;
	}
}

} // namespace
