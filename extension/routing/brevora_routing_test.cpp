/*
 * Pins down the exact text and decisions the routing code relies on: the wrapper around a
 * forwarded statement, the keyword checks that decide what may be sent whole, and the wording of
 * the two refusals. The cases call the helpers directly, without a connection or a server. A
 * change to the wrapper, the aliases or a message has to be made here as well.
 */
#include "remote/brevora_routing_refusal.hpp"
#include "routing/brevora_routing.hpp"
#include "routing/brevora_statement_checks.hpp"

#include "duckdb/common/error_data.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

TEST(Routing, WrappedStatementNamesItsColumnsByPosition) {
	EXPECT_EQ(WrapStatementText("SELECT count(*) FROM c.s.t", 1),
	          "SELECT * FROM (\nSELECT count(*) FROM c.s.t\n) AS \"_bv_r\"(\"_bv_0\")");
	EXPECT_EQ(WrapStatementText("SELECT a, b FROM t", 2), "SELECT * FROM (\nSELECT a, b FROM t\n) AS \"_bv_r\"(\"_bv_0\", \"_bv_1\")");
	// Zero columns still give an empty alias list, which shows that the separator logic adds no
	// stray comma.
	EXPECT_EQ(WrapStatementText("SELECT", 0), "SELECT * FROM (\nSELECT\n) AS \"_bv_r\"()");
	EXPECT_EQ(MakeColumnAliases(3), (vector<string> {"_bv_0", "_bv_1", "_bv_2"}));
}

// The two predicates are separate. INSERT and an empty text are runnable but no plain read, while
// EXPLAIN is neither. The cases also cover leading comments, lower case and an opening
// parenthesis, which must not hide the first keyword.
TEST(Routing, OnlyPlainReadsThatRunAreSentWhole) {
	struct Case {
		const char *text;
		bool plain_read;
		bool runnable;
	} cases[] = {
	    {"SELECT 1", true, true},
	    {"  with x AS (SELECT 1) SELECT * FROM x", true, true},
	    {"(SELECT 1) UNION (SELECT 2)", true, true},
	    {"FROM t", true, true},
	    {"TABLE t", true, true},
	    {"VALUES (1)", true, true},
	    {"INSERT INTO t VALUES (1)", false, true},
	    {"COPY t TO 'x'", false, true},
	    {"-- comment\nSELECT 1", true, true},
	    {"/* c */ SELECT 1", true, true},
	    {"/* c */ ( SELECT 1)", true, true},
	    {"/* c */ INSERT INTO t VALUES (1)", false, true},
	    {"/* c */ EXPLAIN SELECT 1", false, false},
	    {"-- c\n EXECUTE p", false, false},
	    {"/* a */ PREPARE /* b */ p AS SELECT 1", false, false},
	    {"/* SELECT */ CALL f()", false, false},
	    {"", false, true},
	    {" \t\n", false, true},
	    {"EXPLAIN SELECT 1", false, false},
	    {"PREPARE p AS SELECT 1", false, false},
	    {"execute p", false, false},
	    {"DESCRIBE t", false, false},
	    {"SHOW TABLES", false, false},
	    {"CALL f()", false, false},
	    {"PRAGMA version", false, false},
	};
	// The text is appended to each failure message, since the line number is the same for all
	// cases.
	for (auto &c : cases) {
		EXPECT_EQ(StartsAsPlainRead(c.text), c.plain_read) << c.text;
		EXPECT_EQ(IsRunnableStatementText(c.text), c.runnable) << c.text;
	}
}

TEST(Routing, RefusalsUseTheirTwoFrames) {
	EXPECT_EQ(LocalExecutionRefusalMessage("x"),
	          "brevora_disable_local_execution is on for this catalog, so the statement must execute on the server -- "
	          "but x. Rewrite the statement, or turn the mode off with SET brevora_disable_local_execution = false (a "
	          "catalog whose storage cannot presign stays in this mode regardless).");
	EXPECT_EQ(ProtectedRelationRefusalMessage("t", "y"),
	          "A row-level policy protects \"t\" for your active role, so the server serves it only through SQL -- but "
	          "y. Rewrite the statement so this relation is read by a plain query.");
	// FAIL ends the test if nothing is thrown, and an exception of another type is not caught
	// here, so it fails the test too. Class 2 must select the row-policy wording.
	try {
		RaiseScanRefusal(2, "t", "y");
		FAIL();
	} catch (InvalidInputException &error) {
		EXPECT_TRUE(StringUtil::Contains(ErrorData(error).RawMessage(), "A row-level policy protects \"t\""));
	}
	// Class 1 must select the disabled-local-execution wording for the same table and reason.
	try {
		RaiseScanRefusal(1, "t", "y");
		FAIL();
	} catch (InvalidInputException &error) {
		EXPECT_TRUE(StringUtil::Contains(ErrorData(error).RawMessage(), "brevora_disable_local_execution is on"));
	}
}

} // namespace
} // namespace duckdb
