/*
 * Checks the scanner through tables of input and expected result, with each failing row printing
 * its input text. Two tables cover StripStatementTail, and one checks the exact offsets that
 * SkipBlanksAndComments returns.
 */
#include "client/brevora_statement_text.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

TEST(StatementText, TheTailAfterTheLastTokenIsDropped) {
	struct Case {
		const char *text;
		const char *stripped;
	};
	// Most rows hide a ';' or "--" where it must not count. In the E'...' row the C++ text \\' is
	// a backslash and a quote for the scanner, so the string runs on to the quote after b. The $1
	// row takes the path where a '$' opens no quote and is read as a word.
	const Case cases[] = {
	    {"SELECT 1;; \n", "SELECT 1"},
	    {";", ""},
	    {"", ""},
	    {"SELECT count(*) FROM t; -- note", "SELECT count(*) FROM t"},
	    {"SELECT 1 -- note", "SELECT 1"},
	    {"SELECT 1 /* a /* nested */ comment */ ; /* x */ ;\n-- y\n", "SELECT 1"},
	    {"SELECT 1 /* unterminated", "SELECT 1"},
	    {"SELECT '--;' AS \"a;--\" ;", "SELECT '--;' AS \"a;--\""},
	    {"SELECT 'it''s' ; ", "SELECT 'it''s'"},
	    {"SELECT E'a\\';b' ;", "SELECT E'a\\';b'"},
	    {"SELECT $tag$ -- ; $tag$; --", "SELECT $tag$ -- ; $tag$"},
	    {"SELECT $$a;$$;", "SELECT $$a;$$"},
	    {"SELECT $1 ;", "SELECT $1"},
	    {"SELECT 'unterminated; -- x", "SELECT 'unterminated; -- x"},
	    {"-- only a comment\n", ""},
	    {"/* c */ SELECT 1 -- c\n; ", "/* c */ SELECT 1"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(StripStatementTail(c.text), c.stripped) << c.text;
	}
}

TEST(StatementText, BlanksAndCommentsOfEveryKindAreSkipped) {
	struct Case {
		const char *text;
		size_t from;
		size_t expected;
	};
	// Offsets count bytes from the start of the text, not from `from`. In the last row the scan
	// starts at 1, passes the blank, the comment at 2 to 8 and the blank at 9, and stops at 10. A
	// single '-' is no comment, so that row does not move.
	const Case cases[] = {
	    {" \t\n\v\f\rX", 0, 6},
	    {"-- a\n-- b\nX", 0, 10},
	    {"/* a */X", 0, 7},
	    {"/* /* */ */X", 0, 11},
	    {"/**/--\n X", 0, 8},
	    {"- X", 0, 0},
	    {"/* open", 0, 7},
	    {"-- open", 0, 7},
	    {"X /* c */ Y", 1, 10},
	};
	for (auto &c : cases) {
		EXPECT_EQ(SkipBlanksAndComments(c.text, c.from), c.expected) << c.text;
	}
}

TEST(StatementText, TheTypedEndGoesAndQuotedTextStays) {
	struct Case {
		std::string text;
		// Only the end is cut: a ';' between two statements and a comment before the last token
		// both stay in the result.
		std::string stripped;
	} cases[] = {
	    {"SELECT 1", "SELECT 1"},
	    {"SELECT 1;", "SELECT 1"},
	    {"SELECT 1 ;; \n", "SELECT 1"},
	    {"SELECT 1 -- the answer", "SELECT 1"},
	    {"SELECT 1; -- the answer\n", "SELECT 1"},
	    {"SELECT 1 /* a\nblock */ ;", "SELECT 1"},
	    {"SELECT 1 -- one\n-- two", "SELECT 1"},
	    {"SELECT '--x;' AS a;", "SELECT '--x;' AS a"},
	    {"SELECT 'it''s;' -- c", "SELECT 'it''s;'"},
	    {"SELECT \"a;--\" FROM t;", "SELECT \"a;--\" FROM t"},
	    {"SELECT $$;--$$;", "SELECT $$;--$$"},
	    {"SELECT 1; SELECT 2;", "SELECT 1; SELECT 2"},
	    {"SELECT 1 -- c\nFROM t;", "SELECT 1 -- c\nFROM t"},
	    {"SELECT 'open", "SELECT 'open"},
	    {"SELECT 1 /* open", "SELECT 1"},
	    {";-- nothing", ""},
	    {"", ""},
	};
	for (auto &c : cases) {
		EXPECT_EQ(StripStatementTail(c.text), c.stripped) << c.text;
	}
}

} // namespace
} // namespace duckdb
