// brevora_snapshot_id and brevora_snapshot_token against the fake server: ids as the server
// reports them, one request per name and statement, tokens that ignore order and repeats and
// change with a new snapshot, NULL for tables that are gone or protected, and the refusals.
#include "scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace brevora_scan_test;

namespace {

// Runs SQL scripts against a fake server, one server per test, and compares the printed rows and
// error text with what that server holds. Expected ids are read from the server's own table state
// instead of being written down, so a check stays right when a write moves the snapshot on.
// Scripts start with the same prelude and reach the tables under the catalog name b. Where
// requests matter, the server's journal is cleared just before the script whose requests are
// counted.
int64_t SnapshotOf(brevora_fake::FakeServer &server, const std::string &table) {
	return server.Table("sample", "main", table)["snapshot_id"].get<int64_t>();
}

TEST(SnapshotFunctions, IdsTokensAndOneRequestPerNameAndStatement) {
	brevora_fake::FakeServer server;
	auto orders = TablePath(server, "sample", "main", "orders");
	// The last statement pairs NULL with a table that does not exist and still has to exit with 0.
	// A NULL argument therefore decides the result before a missing name can raise its error,
	// while 'nosuch' alone is refused.
	auto result = RunSql(ScanPrelude(server) +
	                     "SELECT brevora_snapshot_id('b.main.orders'), brevora_snapshot_id(NULL);\n"
	                     "SELECT brevora_snapshot_token('b.main.orders') = brevora_snapshot_token('b.main.orders', "
	                     "'b.main.orders'),\n"
	                     "       brevora_snapshot_token('b.main.orders', 'b.main.customers') = "
	                     "brevora_snapshot_token('b.main.customers', 'b.main.orders', 'b.main.customers'),\n"
	                     "       brevora_snapshot_token('b.main.orders') = brevora_snapshot_token('b.main.customers'),\n"
	                     "       length(brevora_snapshot_token('b.main.orders'));\n"
	                     "USE b.main;\n"
	                     "SELECT (brevora_snapshot_token('orders') = brevora_snapshot_token('b.main.orders'))::INT;\n"
	                     "SELECT brevora_snapshot_token('orders', NULL), brevora_snapshot_token(NULL, 'nosuch');\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	// Reading the id after the script has run is sound because nothing in the script writes to
	// orders.
	auto id = std::to_string(SnapshotOf(server, "orders"));
	EXPECT_EQ(Rows(result.out), id + "|NULL\ntrue|true|false|64\n1\nNULL|NULL\n");
	// This is the credential used to reach the server, not a snapshot token; it must not show up
	// in output or errors.
	EXPECT_FALSE(Contains(result.out + result.err, server.Token()));

	// Three rows naming one table cost one request, answered 304 against the cached ETag.
	server.ClearJournal();
	// The count comes first so that orders has already been fetched once when the id statement
	// asks about it.
	auto rows = RunSql(ScanPrelude(server) + "SELECT count(*) FROM b.main.orders;\n" +
	                   "SELECT brevora_snapshot_id(name) FROM (VALUES ('b.main.orders'), ('b.main.orders'), "
	                   "('b.main.orders')) v(name);\n");
	ASSERT_EQ(rows.exit_code, 0) << rows.err;
	EXPECT_EQ(Rows(rows.out), "100\n" + id + "\n" + id + "\n" + id + "\n");
	auto requests = server.JournalFor("GET", orders + "/snapshot");
	// One request belongs to the count and one to the three rows together; a request per row would
	// make four. The assertion also guards the indexing of requests[1] below.
	ASSERT_EQ(requests.size(), 2u);
	EXPECT_EQ(requests[1].status, 304);
	EXPECT_FALSE(requests[1].Header("If-None-Match").empty());
}

TEST(SnapshotFunctions, TokenMatchesTheItemsOfTheServerSnapshotAndChangesWithIt) {
	brevora_fake::FakeServer server;
	const std::string token = "SELECT brevora_snapshot_token('b.main.orders');\n";
	auto before = RunSql(ScanPrelude(server) + token);
	ASSERT_EQ(before.exit_code, 0) << before.err;
	// Writes on the server directly, between the two scripts. One repeated row is enough to give
	// the table a new snapshot.
	server.RunSql("sample", "INSERT INTO orders SELECT * FROM orders LIMIT 1");
	auto after = RunSql(ScanPrelude(server) + token + "SELECT brevora_snapshot_id('b.main.orders');\n");
	ASSERT_EQ(after.exit_code, 0) << after.err;
	auto lines = Lines(Rows(after.out));
	ASSERT_EQ(lines.size(), 2u);
	// Rows ends its text with a newline and Lines strips it, so it is put back here. Without it
	// the two sides would differ even for equal tokens.
	EXPECT_NE(Rows(before.out), lines[0] + "\n");
	EXPECT_EQ(lines[1], std::to_string(SnapshotOf(server, "orders")));
}

TEST(SnapshotFunctions, GoneAndProtectedTablesGiveNull) {
	brevora_fake::FakeServer server;
	server.SetTable({{"catalog", "sample"}, {"table", "customers"}, {"protected", true}});
	// One protected table turns the whole token NULL, although orders next to it can be read.
	auto result = RunSql(ScanPrelude(server) +
	                     "SELECT brevora_snapshot_id('b.main.customers'), "
	                     "brevora_snapshot_token('b.main.orders', 'b.main.customers');\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	EXPECT_EQ(Rows(result.out), "NULL|NULL\n");

	// A 404 gives NULL and makes the next statement list the schema's tables again.
	auto inventory = TablePath(server, "sample", "main", "inventory");
	// Cutting at the last slash drops the table's own segment and leaves the path that lists the
	// schema's tables.
	auto listing = inventory.substr(0, inventory.rfind('/'));
	server.AddFault({.method = "GET", .path = inventory + "/snapshot", .status = 404,
	                 .body = R"({"code":"TABLE_NOT_FOUND","message":"gone"})"});
	// The script above listed the tables too; clearing the journal keeps that request out of the
	// count of two below.
	server.ClearJournal();
	auto gone = RunSql(ScanPrelude(server) + "SELECT brevora_snapshot_id('b.main.inventory');\n" +
	                   "SELECT brevora_snapshot_id('b.main.inventory') > 0;\n");
	ASSERT_EQ(gone.exit_code, 0) << gone.err;
	EXPECT_EQ(Rows(gone.out), "NULL\n");
	EXPECT_EQ(server.JournalFor("GET", listing).size(), 2u);
}

TEST(SnapshotFunctions, RefusalsCarryTheirMessages) {
	brevora_fake::FakeServer server;
	// The message is looked for as a part of the error output, so a row may give just the telling
	// piece, as 'nosuch' does. In '"a.b".c' the quotes keep the first dot inside a name, which
	// makes two parts, not three. The last row reads from range(0), which yields no rows, so its
	// refusal cannot depend on the function being called for a row.
	struct Case {
		std::string sql;
		std::string message;
	} cases[] = {
	    {"SELECT brevora_snapshot_id('');", "brevora snapshot functions: table name must not be empty"},
	    {"SELECT brevora_snapshot_id('a.b.c.d');",
	     "brevora snapshot functions: \"a.b.c.d\" has too many parts; expected table, schema.table or "
	     "catalog.schema.table"},
	    {"SELECT brevora_snapshot_id('b.main.big_orders');",
	     "brevora snapshot functions: \"b.main.big_orders\" is not a table (a view has no snapshot id of its own)"},
	    {"CREATE VIEW lv AS SELECT 1 AS x; SELECT brevora_snapshot_id('lv');",
	     "brevora snapshot functions: \"lv\" is not a table (a view has no snapshot id of its own)"},
	    {"CREATE TABLE lt(x INT); SELECT brevora_snapshot_token('lt');",
	     "brevora snapshot functions: \"lt\" is not a brevora table"},
	    {"SELECT brevora_snapshot_id('b.main.\"unterminated');", "Unterminated quote"},
	    {"SELECT brevora_snapshot_id('b.main.nosuch');", "nosuch"},
	    {"SELECT brevora_snapshot_id('\"a.b\".c');", "Table with name c does not exist"},
	    {"SET enable_external_access = false; SELECT 1 FROM range(0) WHERE brevora_snapshot_id('x') > 0;",
	     "brevora snapshot functions require external access. SET enable_external_access=true to allow them."},
	};
	for (auto &c : cases) {
		auto result = RunSql(ScanPrelude(server) + c.sql + "\n");
		EXPECT_NE(result.exit_code, 0) << c.sql;
		EXPECT_TRUE(Contains(result.err, c.message)) << c.sql << "\n" << result.err;
		EXPECT_FALSE(Contains(result.err, "INTERNAL")) << c.sql << "\n" << result.err;
	}
}

} // namespace
