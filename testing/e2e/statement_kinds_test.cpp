// Every kind of statement a user may aim at a brevora table, view or schema, run as typed and
// again as a prepared statement: each either works or stops with a plain error. None may crash
// the process or raise an internal error, which would leave the database unusable.
#include "e2e/scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;

namespace {

// Drives a table of SQL statements through the host and judges each by exit code and output. A
// script is the prelude, one statement with its directory filled in, and a count of customers that
// shows whether the session can still read. The error field selects the checks: a text must appear
// in the error output, an empty string demands success, and a null pointer leaves both outcomes
// open. One server and one directory serve all cases in both passes, so what a statement changes
// there is still present for later ones.
struct StatementCase {
	const char *sql;
	//! Empty: the statement works, and the catalog still reads afterwards.
	const char *error;
};

// Shared by the ALTER rows that end in the same refusal; it is matched as a part of the error
// output.
const char *const ALTER_REFUSED = "This ALTER TABLE operation is not supported on a brevora catalog";
const char *const VACUUM_REFUSED = "Vacuum is only implemented for DuckDB tables";

// Rows must leave customers with its five rows, since the server is shared and the count after
// later statements expects 5. The IF NOT EXISTS and IF EXISTS rows respect this: id is already a
// column and nope is not, so neither changes the table.
const StatementCase STATEMENT_CASES[] = {
    {"CREATE INDEX i ON b.main.customers(id);", "CREATE INDEX on a brevora catalog is not supported."},
    {"CREATE UNIQUE INDEX i ON b.main.customers(id, name);", "CREATE INDEX on a brevora catalog is not supported."},
    {"CREATE INDEX i ON b.main.fresh(a);", "CREATE INDEX on a brevora catalog is not supported."},
    {"CREATE INDEX i ON b.main.big_orders(x);", "can only create an index on a base table"},
    {"DROP INDEX b.main.i;", "Index with name i does not exist"},
    {"ALTER TABLE b.main.customers RENAME COLUMN id TO id2;", "ALTER TABLE RENAME COLUMN is not supported"},
    {"ALTER TABLE b.main.customers ALTER COLUMN id TYPE BIGINT;", ALTER_REFUSED},
    {"ALTER TABLE b.main.customers ALTER COLUMN id SET DEFAULT 1;", ALTER_REFUSED},
    {"ALTER TABLE b.main.customers ALTER COLUMN id DROP DEFAULT;", ALTER_REFUSED},
    {"ALTER TABLE b.main.customers ALTER COLUMN id SET NOT NULL;", ALTER_REFUSED},
    {"ALTER TABLE b.main.customers ALTER COLUMN id DROP NOT NULL;", ALTER_REFUSED},
    {"ALTER TABLE b.main.customers ADD PRIMARY KEY (id);", ALTER_REFUSED},
    {"ALTER TABLE b.main.customers ADD UNIQUE (id);", "No support for that ALTER TABLE option yet"},
    {"ALTER TABLE b.main.customers SET PARTITIONED BY (id);", ALTER_REFUSED},
    {"ALTER TABLE b.main.customers SET SORTED BY (id);", ALTER_REFUSED},
    {"ALTER TABLE b.main.customers ADD COLUMN IF NOT EXISTS id INTEGER;", ""},
    {"ALTER TABLE b.main.customers DROP COLUMN IF EXISTS nope;", ""},
    {"ALTER TABLE b.main.nope RENAME TO x;", "does not exist"},
    {"ALTER VIEW b.main.big_orders RENAME TO w;", "Only ALTER TABLE is supported on a brevora catalog."},
    {"COMMENT ON VIEW b.main.big_orders IS 'x';", "COMMENT ON for this object is not supported on a brevora catalog"},
    {"COMMENT ON COLUMN b.main.big_orders.x IS 'x';", "COMMENT ON for this object is not supported on a brevora catalog"},
    {"COMMENT ON SCHEMA b.main IS 'x';", "Adding comments to schemas is not implemented"},
    {"VACUUM b.main.customers;", VACUUM_REFUSED},
    {"ANALYZE b.main.customers;", VACUUM_REFUSED},
    {"VACUUM;", ""},
    {"ANALYZE;", ""},
    {"CHECKPOINT b;", ""},
    {"FORCE CHECKPOINT b;", ""},
    // The sample catalog's protected table is exported with the rows the server lets through.
    {"EXPORT DATABASE b TO '@DIR@/export';", ""},
    {"COPY b.main.customers TO '@DIR@/customers.csv';", ""},
    {"COPY (SELECT * FROM b.main.orders) TO '@DIR@/orders.parquet' (FORMAT parquet);", ""},
    {"COPY b.main.fresh FROM '@DIR@/fresh.csv';", nullptr},
    {"PIVOT b.main.customers ON country USING count(*);", ""},
    {"PIVOT b.main.customers ON country IN ('US', 'GB') USING count(*) GROUP BY signed_up;", ""},
    {"UNPIVOT b.main.inventory ON quantity INTO NAME k VALUE v;", ""},
    {"SUMMARIZE b.main.customers;", ""},
    {"SUMMARIZE SELECT * FROM b.main.big_orders;", ""},
    {"SELECT count(*) FROM b.main.orders USING SAMPLE 10;", ""},
    {"SELECT count(*) FROM b.main.orders USING SAMPLE 10% (bernoulli, 7);", ""},
    {"SELECT count(*) FROM b.main.orders TABLESAMPLE reservoir(5 ROWS) REPEATABLE (3);", ""},
    {"PRAGMA table_info('b.main.customers');", ""},
    {"PRAGMA storage_info('b.main.customers');", ""},
    {"DESCRIBE b.main.customers;", ""},
    {"DESCRIBE b.main.big_orders;", ""},
    {"SHOW TABLES FROM b;", ""},
    {"WITH RECURSIVE r(n) AS (SELECT min(id) FROM b.main.customers UNION ALL SELECT n + 1 FROM r WHERE n < 5) "
     "SELECT count(*) FROM r;",
     ""},
    {"WITH RECURSIVE r AS (SELECT id FROM b.main.customers WHERE id = 1 UNION SELECT c.id FROM r JOIN "
     "b.main.customers c ON c.id = r.id + 1) SELECT count(*) FROM r;",
     ""},
    {"SELECT * FROM b.main.customers AT (VERSION => 1);", "Catalog type does not support time travel"},
};

// Fills in each marker, so '@DIR@/export' with dir /tmp/a becomes '/tmp/a/export'. The search
// starts from the front after each replacement, so dir must not contain the marker itself.
std::string WithDir(std::string sql, const std::string &dir) {
	auto at = sql.find("@DIR@");
	while (at != std::string::npos) {
		// 5 is the length of the marker.
		sql.replace(at, 5, dir);
		at = sql.find("@DIR@");
	}
	return sql;
}

TEST(StatementKinds, EachWorksOrRefusesClearlyAndNoneBreaksTheDatabase) {
	brevora_fake::FakeServer server;
	// The view has the single column x, which the rows on big_orders refer to by name.
	server.SetView({{"catalog", "sample"}, {"view", "big_orders"}, {"sql", "SELECT id AS x FROM customers"}});
	auto dir = MakeTestDir("statement_kinds");
	// The prelude runs again for each case while the server keeps fresh from the first one, hence
	// IF NOT EXISTS. The CSV is written anew each time with one row, a = 1, for the COPY FROM
	// case.
	auto prelude = brevora_scan_test::ScanPrelude(server) + "CREATE TABLE IF NOT EXISTS b.main.fresh (a INTEGER);\n" +
	               "COPY (SELECT 1 AS a) TO '" + dir + "/fresh.csv';\n";
	const std::string after = "SELECT count(*) FROM b.main.customers;\n";
	// The prepared pass starts only after the whole table has run as typed, so it meets a server
	// and directory the first pass has already written to.
	for (bool prepared : {false, true}) {
		for (auto &c : STATEMENT_CASES) {
			auto statement = WithDir(c.sql, dir);
			SCOPED_TRACE(std::string(prepared ? "prepared: " : "") + statement);
			std::vector<std::string> flags;
			if (prepared) {
				flags.push_back("-prepare");
			}
			// Statement and count share one script, so a database left unusable by the statement
			// also fails the count.
			auto result = RunSql(prelude + statement + "\n" + after, flags);
			// 0 is success and 1 an ordinary SQL error; a process that dies from a crash ends with
			// something else.
			EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << "exit " << result.exit_code << result.err;
			EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
			// A null error asks for no more than the two checks above. It has to be tested before
			// the dereference below.
			if (!c.error) {
				continue;
			}
			if (*c.error == '\0') {
				EXPECT_EQ(result.exit_code, 0) << result.err;
				// Guards back() on an empty list. A failed assertion leaves the whole test, so the
				// remaining cases do not run.
				ASSERT_FALSE(Lines(result.out).empty());
				// Only the last line is compared, because statements such as SUMMARIZE and
				// DESCRIBE print rows of their own before the count.
				EXPECT_EQ(Lines(result.out).back(), "5") << "the catalog still reads after the statement";
			} else {
				// A failing prelude could end with 1 as well, so the text check below ties the
				// error to the statement.
				EXPECT_EQ(result.exit_code, 1);
				EXPECT_TRUE(Contains(result.err, c.error)) << result.err;
			}
		}
	}
}

} // namespace
