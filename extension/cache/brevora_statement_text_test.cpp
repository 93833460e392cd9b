// The typed end of a statement: trailing semicolons and comments go, quoted text and what
// follows a middle semicolon stay.
#include "cache/brevora_statement_text.hpp"

#include <gtest/gtest.h>

using namespace duckdb;

// Semicolons and comment marks inside quotes count as text, and a comment stays when more of the
// statement follows it, as before "FROM t". An unclosed quote is kept to the end, while an
// unclosed block comment is cut.
TEST(BrevoraStatementText, StripsTheTypedEndOnly) {
	struct Case {
		string text;
		string stripped;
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
		// The rows share this line, so the input is printed to tell which one failed.
		EXPECT_EQ(StripStatementEnd(c.text), c.stripped) << c.text;
	}
}
