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
