#include "client/brevora_redaction.hpp"
#include "client/brevora_sent_tokens.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

TEST(SentTokens, EveryWrittenFormOfTheTokenIsRedactedWhateverSurroundsIt) {
	const string token = "tok+/en=A1\"b\\c";
	struct Case {
		string in;
		string out;
	} cases[] = {
	    {"500 token=" + token, "500 token=REDACTED"},
	    {"<Error>" + token + "</Error>", "<Error>REDACTED</Error>"},
	    {"x" + token + token + "y", "xREDACTEDREDACTEDy"},
	    {"q=tok%2B%2fen%3DA1%22b%5Cc&x=1", "q=REDACTED&x=1"},
	    {"{\"t\":\"tok+\\/en=A1\\\"b\\\\c\"}", "{\"t\":\"REDACTED\"}"},
	    {"{\"t\":\"tok\\u002b/en\\u003DA1\\u0022b\\\\c\"}", "{\"t\":\"REDACTED\"}"},
	    {"tok+/en=A1\"b", "tok+/en=A1\"b"},
	    {"tok%2/en", "tok%2/en"},
	    {"", ""},
	};
	for (auto &c : cases) {
		EXPECT_EQ(BrevoraSentTokens::RedactToken(c.in, token.data(), token.size()), c.out) << c.in;
	}
	const string with_escape_bytes = "a%41b\\u12";
	EXPECT_EQ(BrevoraSentTokens::RedactToken("<" + with_escape_bytes + ">", with_escape_bytes.data(),
	                                         with_escape_bytes.size()),
	          "<REDACTED>")
	    << "a token holding '%' or '\\' matches itself too";
}

TEST(SentTokens, ATokenBrokenAcrossLinesRecasedOrEscapedPerCharacterIsRedactedAsOneSpan) {
	const string token = "3f9a0c7be41d";
	struct Case {
		const char *form;
		string in;
		string out;
	} cases[] = {
	    {"split by LF", "detail: 3f9a0c\n7be41d end", "detail: REDACTED end"},
	    {"split by CRLF", "detail: 3f9a0c\r\n7be41d end", "detail: REDACTED end"},
	    {"split by a JSON \\n", "{\"m\":\"3f9a0c\\n7be41d\"}", "{\"m\":\"REDACTED\"}"},
	    {"split by a JSON \\r\\n and indent", "{\"m\":\"3f9a\\r\\n    0c7be41d\"}", "{\"m\":\"REDACTED\"}"},
	    {"spaces and tabs between characters", "<3 f 9\ta0c7b  e41d>", "<REDACTED>"},
	    {"broken several times", "3f\n9a\n0c\n7b\ne4\n1d", "REDACTED"},
	    {"upper-cased", "echo 3F9A0C7BE41D.", "echo REDACTED."},
	    {"mixed case and split", "3F9a0C\r\n7bE41d", "REDACTED"},
	    {"percent-encoded bytes and line break", "t=%33f9a0c%0A7be%34%31d&x", "t=REDACTED&x"},
	    {"\\u escapes, upper-case hex", "\"\\u0033F9A0C\\u000a7BE41D\"", "\"REDACTED\""},
	    {"HTML numeric entities", "<p>&#51;f9a&#x30;c&#X37;be41d</p>", "<p>REDACTED</p>"},
	    {"HTML line-break entities", "<p>3f9a0c&#10;&NewLine;&Tab;7be41d</p>", "<p>REDACTED</p>"},
	    {"twice, the second split", "3f9a0c7be41d 3f9a0c\n7be41d", "REDACTED REDACTED"},
	    // Neighbours that are not the token stay as they were.
	    {"a missing character", "3f9a0c7be41", "3f9a0c7be41"},
	    {"a character between", "3f9a0c-7be41d", "3f9a0c-7be41d"},
	    {"space before the first character is kept", "x \n3f9a0c7be41d", "x \nREDACTED"},
	    {"space after the last character is kept", "3f9a0c7be41d\r\n", "REDACTED\r\n"},
	    {"a broken escape", "3f9a0c%0G7be41d", "3f9a0c%0G7be41d"},
	    {"an unknown entity", "3f9a0c&foo;7be41d", "3f9a0c&foo;7be41d"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(BrevoraSentTokens::RedactToken(c.in, token.data(), token.size()), c.out) << c.form;
	}
	const string dotted = "ab.cd_ef+gh";
	EXPECT_EQ(BrevoraSentTokens::RedactToken("[ab&period;cd&lowbar;ef&plus;gh]", dotted.data(), dotted.size()),
	          "[REDACTED]");
	EXPECT_EQ(BrevoraSentTokens::RedactToken("[ab&#46;cd&#x5F;ef&amp;gh]", dotted.data(), dotted.size()),
	          "[ab&#46;cd&#x5F;ef&amp;gh]")
	    << "an entity counts for the character it names only";
}

TEST(SentTokens, OnlyTheRunThatCompletesTheTokenIsRedactedAmongOverlappingStarts) {
	const string token = "aaaaaaaaaaaaaaab";
	string text;
	for (int i = 0; i < 2000; i++) {
		text += "a \n";
	}
	EXPECT_EQ(BrevoraSentTokens::RedactToken(text, token.data(), token.size()), text);
	EXPECT_EQ(BrevoraSentTokens::RedactToken(text + "b", token.data(), token.size()),
	          text.substr(0, text.size() - 15 * 3) + "REDACTED");
}

TEST(SentTokens, ATextCutInsideATokenHidesTheBeginningItShows) {
	const string token = "3f9a0c7be41d";
	struct Case {
		string in;
		string cut;
		string whole;
	} cases[] = {
	    {"body 3f9a0c7b", "body REDACTED", "body 3f9a0c7b"},
	    {"body 3F9A\r\n0c", "body REDACTED", "body 3F9A\r\n0c"},
	    {"body 3f9a0c7b\n", "body REDACTED\n", "body 3f9a0c7b\n"},
	    {"body 3f9", "body 3f9", "body 3f9"},
	    {"body 3f9a0c7b and more", "body 3f9a0c7b and more", "body 3f9a0c7b and more"},
	    {"3f9a0c7be41d 3f9a0c", "REDACTED REDACTED", "REDACTED 3f9a0c"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(BrevoraSentTokens::RedactToken(c.in, token.data(), token.size(), true), c.cut) << c.in;
		EXPECT_EQ(BrevoraSentTokens::RedactToken(c.in, token.data(), token.size(), false), c.whole) << c.in;
	}
}

TEST(SentTokens, ATokenOnceSentIsRedactedByTheSharedRedaction) {
	const string token = "sent-token-7f3a91c2";
	EXPECT_EQ(RedactSecrets("echo " + token), "echo " + token);
	BrevoraSentTokens::Remember(token.data(), token.size());
	EXPECT_EQ(RedactSecrets("echo " + token + " and sent%2Dtoken-7f3a91c2"), "echo REDACTED and REDACTED");
	const string short_token = "abc";
	BrevoraSentTokens::Remember(short_token.data(), short_token.size());
	EXPECT_EQ(RedactSecrets("abc"), "abc") << "values shorter than a token can be are not looked for";
}

} // namespace
} // namespace duckdb
