// Listings the engine cannot take as they are: a column type nested without end, two columns of
// one name, empty names. The process survives each, the faulty table or schema alone is refused
// (by name, when used), and the rest of the catalog stays usable.
#include "e2e/scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using brevora_fake::Json;

namespace {

//! A list type nested `depth` times around int32, written without recursion.
std::string DeepListType(int depth) {
	// Each level writes 28 bytes on the way in and one closing brace, and the innermost int32
	// object takes 16, so the 40 per level and 32 extra cover the whole text. At 200000 levels
	// that is 5800016 bytes within 8000032 reserved, and the string never grows while it is
	// filled.
	std::string text;
	text.reserve(depth * 40 + 32);
	for (int i = 0; i < depth; i++) {
		text += R"({"name":"list","value_type":)";
	}
	text += R"({"name":"int32"})";
	// One brace per list level, since the int32 object closes itself: depth 2 ends in three
	// braces, one from the line above and two from here.
	text.append(depth, '}');
	return text;
}

// GoogleTest builds this fixture anew for each test, so a listing replaced in one test never
// reaches the next. Within one test the server is shared, and faults stay until cleared.
class HostileListing : public ::testing::Test {
protected:
	//! The schema's table listing becomes `tables` plus the real customers table.
	void ListTables(const std::string &tables) {
		// The replaced answer hides the server's own listing, so customers has to be put back by
		// hand. Its id is asked of the server, so that the entry still leads to the real table
		// whose rows the tests count.
		auto customers = R"({"id":)" + std::to_string(server.TableId("sample", "main", "customers")) +
		                 R"(,"name":"customers","columns":[{"name":"id","data_type":{"name":"int32"}},)"
		                 R"({"name":"name","data_type":{"name":"varchar"}},)"
		                 R"({"name":"country","data_type":{"name":"varchar"}},)"
		                 R"({"name":"signed_up","data_type":{"name":"date"}}]})";
		brevora_fake::FaultSpec fault;
		fault.method = "GET";
		fault.path = "/federation/catalogs/" + std::to_string(server.CatalogId("sample")) + "/schemas/" +
		             std::to_string(server.SchemaId("sample", "main")) + "/tables";
		fault.status = 200;
		fault.headers = {{"Content-Type", "application/json"}};
		// A comma always follows `tables`, so it must hold at least one entry; an empty string
		// would make the whole listing invalid JSON.
		fault.body = "[" + tables + "," + customers + "]";
		// High enough that the listing stays replaced however often one run asks for it.
		fault.count = 1000;
		server.AddFault(fault);
	}

	ProcessResult Run(const std::string &statements) {
		return RunSql(brevora_scan_test::ScanPrelude(server) + statements);
	}

	brevora_fake::FakeServer server;
};

TEST_F(HostileListing, DeeplyNestedColumnTypeFallsBackToItsTypeText) {
	// The two type fields disagree on purpose: type_name says int64 while the nested lists end in
	// int32. Only a fallback to type_name can give the BIGINT expected below.
	ListTables(R"({"id":900,"name":"deep","columns":[{"name":"c","type_name":"int64","data_type":)" +
	           DeepListType(200000) + "}]}");
	auto result = Run("SELECT column_name, data_type FROM information_schema.columns WHERE table_name = 'deep';\n"
	                  "SELECT count(*) FROM b.main.customers;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "c|BIGINT\n5\n");
}

TEST_F(HostileListing, UnusableTableIsRefusedAloneByName) {
	struct Case {
		const char *label;
		std::string table;
		// Placed last in the script, because this statement is the one that fails and the others
		// must have printed their rows by then. The table without a name cannot be addressed at
		// all, so its case asks for a made-up name and expects the ordinary unknown-table error.
		std::string use;
		std::string error;
	} cases[] = {
	    {"two columns of one name",
	     R"({"id":901,"name":"dup","columns":[{"name":"c","type_name":"int32"},{"name":"C","type_name":"varchar"}]})",
	     "SELECT * FROM b.main.dup;",
	     "Brevora table \"main.dup\" cannot be used: as the server lists it, it has two columns named \"C\"."},
	    {"a column without a name",
	     R"({"id":902,"name":"blank","columns":[{"name":"","type_name":"int32"}]})", "DESCRIBE b.main.blank;",
	     "Brevora table \"main.blank\" cannot be used: as the server lists it, it has a column with an empty name."},
	    {"a table without a name", R"({"id":903,"name":"","columns":[{"name":"a","type_name":"int32"}]})",
	     "SELECT * FROM b.main.nameless;", "Table with name nameless does not exist"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.label);
		// All cases share the fixture's server, and the listing fault of the case before would
		// otherwise still be in force.
		server.ClearFaults();
		ListTables(c.table);
		// The schema still lists and reads; the faulty table is simply not among its tables.
		auto result = Run("SELECT table_name FROM information_schema.tables WHERE table_catalog = 'b' AND "
		                  "table_schema = 'main' ORDER BY ALL;\n"
		                  "SELECT count(*) FROM b.main.customers;\n" +
		                  c.use + "\n");
		EXPECT_EQ(result.exit_code, 1);
		EXPECT_EQ(Rows(result.out), "big_orders\ncustomers\n5\n");
		EXPECT_TRUE(Contains(result.err, c.error)) << result.err;
		// A clash reported while the catalog is filled would mean that the bad entry was
		// registered instead of being set aside.
		EXPECT_FALSE(Contains(result.err, "already exists")) << result.err;
	}
}

TEST_F(HostileListing, SchemaWithoutANameIsLeftOut) {
	brevora_fake::FaultSpec fault;
	fault.method = "GET";
	fault.path = "/federation/catalogs/" + std::to_string(server.CatalogId("sample")) + "/schemas";
	fault.status = 200;
	fault.headers = {{"Content-Type", "application/json"}};
	// The nameless entry comes first, so skipping it must not stop the reading of the list before
	// main. The count query then names no schema, which shows that b.customers still resolves.
	fault.body = R"([{"id":999,"name":""},{"id":)" + std::to_string(server.SchemaId("sample", "main")) +
	             R"(,"name":"main"}])";
	fault.count = 1000;
	server.AddFault(fault);
	auto result = Run("SELECT schema_name FROM information_schema.schemata WHERE catalog_name = 'b' ORDER BY ALL;\n"
	                  "SELECT count(*) FROM b.customers;\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "main\n5\n");
}

} // namespace
