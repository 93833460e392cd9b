/*
 * Checks which statement texts IsHistorySkipped leaves out of the history, across letter case,
 * leading comments and the forms of EXPLAIN.
 */
#include "history/brevora_query_history.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

TEST(QueryHistory, StatementsThatDescribeRatherThanRunAreNotRecorded) {
	struct Case {
		const char *text;
		bool skipped;
	};
	// A keyword counts only as the first whole word outside comments: "-- SHOW" before a SELECT
	// and "SHOWX" are both recorded.
	const Case cases[] = {
	    {"SELECT * FROM b.main.m", false},
	    {"\n  show tables", true},
	    {"DESCRIBE b.main.m", true},
	    {"PREPARE q AS SELECT 1", true},
	    {"EXPLAIN SELECT 1", true},
	    {"explain analyze SELECT 1", false},
	    {"EXPLAIN", true},
	    {"EXECUTE q(1)", false},
	    {"(SELECT 1)", false},
	    {"-- SHOW\nSELECT 1", false},
	    {"/* c */ SHOW TABLES", true},
	    {"-- c\nEXPLAIN SELECT 1", true},
	    {"/* c */ EXPLAIN /* d */ ANALYZE SELECT 1", false},
	    {"EXPLAIN (ANALYZE) SELECT 1", false},
	    {"EXPLAIN (FORMAT json) SELECT 1", true},
	    {"SHOWX", false},
	};
	for (auto &c : cases) {
		EXPECT_EQ(IsHistorySkipped(c.text), c.skipped) << c.text;
	}
}

} // namespace
} // namespace duckdb
