/*
 * Table-driven checks of the keyword scanner on plain strings, with no database behind them. Each
 * loop streams the case's text into the failure message, so a failing row names itself.
 */
#include "write/brevora_leading_keywords.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

TEST(LeadingKeywords, SplitsTheFirstTwoWordsUpperCased) {
	struct Case {
		const char *text;
		const char *first;
		const char *second;
	};
	// A word ends at the first character that is not a letter or '_': with1 gives WITH and, since
	// the scan then stands on the digit, an empty second word. SELECT(1) stops at the parenthesis
	// the same way.
	const Case cases[] = {
	    {"explain analyze SELECT 1", "EXPLAIN", "ANALYZE"},
	    {" \t\n\v\f\rExplain\r\n  insert into t", "EXPLAIN", "INSERT"},
	    {"EXPLAIN", "EXPLAIN", ""},
	    {"create_x y", "CREATE_X", "Y"},
	    {"(SELECT 1)", "", ""},
	    {"", "", ""},
	    {"SELECT(1)", "SELECT", ""},
	    {"with1 x", "WITH", ""},
	    // Comments before and between the words hide nothing.
	    {"-- note\nSELECT 1", "SELECT", ""},
	    {"/* c */ EXPLAIN ANALYZE DELETE FROM t", "EXPLAIN", "ANALYZE"},
	    {"/* c */EXECUTE d(1)", "EXECUTE", "D"},
	    {"EXPLAIN/* c */ANALYZE", "EXPLAIN", "ANALYZE"},
	    {"EXPLAIN -- c\n ANALYZE", "EXPLAIN", "ANALYZE"},
	    {"/* a /* nested */ b */ PREPARE p AS SELECT 1", "PREPARE", "P"},
	    {"-- a\n/* b */ -- c\n\tshow tables", "SHOW", "TABLES"},
	    {"/* unterminated EXPLAIN", "", ""},
	    {"/* c */ (SELECT 1)", "", ""},
	};
	for (auto &c : cases) {
		auto words = SplitLeadingKeywords(c.text);
		EXPECT_EQ(words.first, c.first) << c.text;
		EXPECT_EQ(words.second, c.second) << c.text;
	}
}

TEST(LeadingKeywords, ExplainAnalyzeInEachOfItsSpellings) {
	struct Case {
		const char *text;
		bool analyze;
	};
	// ANALYZE must be an option's name: as the quoted value of FORMAT it does not count, after a
	// comma it does. The unclosed list shows that running out of text ends in false.
	const Case cases[] = {
	    {"EXPLAIN ANALYZE DELETE FROM t", true},
	    {"/* c */ explain /* d */ analyze DELETE FROM t", true},
	    {"EXPLAIN (ANALYZE) DELETE FROM t", true},
	    {"EXPLAIN ( /* c */ FORMAT 'json', analyze ) DELETE FROM t", true},
	    {"EXPLAIN (FORMAT 'analyze') DELETE FROM t", false},
	    {"EXPLAIN (FORMAT json) DELETE FROM t", false},
	    {"EXPLAIN DELETE FROM t", false},
	    {"EXPLAIN (", false},
	    {"ANALYZE", false},
	    {"SELECT 'EXPLAIN ANALYZE'", false},
	};
	for (auto &c : cases) {
		EXPECT_EQ(IsExplainAnalyze(c.text), c.analyze) << c.text;
	}
}

} // namespace
} // namespace duckdb
