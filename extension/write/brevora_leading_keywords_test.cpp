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
	const Case cases[] = {
	    {"explain analyze SELECT 1", "EXPLAIN", "ANALYZE"},
	    {" \t\n\v\f\rExplain\r\n  insert into t", "EXPLAIN", "INSERT"},
	    {"EXPLAIN", "EXPLAIN", ""},
	    {"create_x y", "CREATE_X", "Y"},
	    {"(SELECT 1)", "", ""},
	    {"-- note\nSELECT 1", "", ""},
	    {"", "", ""},
	    {"SELECT(1)", "SELECT", ""},
	    {"with1 x", "WITH", ""},
	};
	for (auto &c : cases) {
		auto words = SplitLeadingKeywords(c.text);
		EXPECT_EQ(words.first, c.first) << c.text;
		EXPECT_EQ(words.second, c.second) << c.text;
	}
}

} // namespace
} // namespace duckdb
