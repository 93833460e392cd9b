/*
 * Checks the redaction scanner against a second implementation built on std::regex, then the
 * warning output and the https rule. Hand-written cases run through both implementations, so an
 * expected text that the patterns themselves would not produce also fails. Generated texts then
 * compare the two directly, with no expected value written down. Long bodies go through the
 * scanner alone, because the regex engine may exhaust the stack on them.
 */
#include "client/brevora_redaction.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace duckdb {

namespace {

//! The fifteen rules written as the regular expressions they stand for, used here only on short
//! texts as the reference the scanner must agree with.
string RedactWithRegex(const string &text) {
	// Compiled on the first call and kept, since the generated test calls this 30000 times.
	// Thirteen parameter names plus the two token patterns give the fifteen rules, in the order
	// RedactSecrets applies them.
	static const vector<std::regex> patterns = [] {
		vector<std::regex> result;
		auto flags = std::regex::ECMAScript | std::regex::icase;
		for (auto &name : BrevoraRedaction::SignedUrlParameters()) {
			// The names hold just letters, digits and hyphens, so they need no escaping inside a
			// pattern. The closing star lets an empty value match: "?sig=" becomes
			// "?sig=REDACTED".
			result.emplace_back("([?&]" + name + "=)[^&\\s\"]*", flags);
		}
		result.emplace_back("(Authorization:\\s*Bearer\\s+)\\S+", flags);
		// Unlike the header pattern, the value may contain blanks and runs to the next quote. With
		// two blanks after Bearer and then a quote, the greedy blank run gives one back, which
		// becomes the value; with one blank there is no match. MatchJson reproduces this by hand.
		result.emplace_back("(\"Authorization\":\\s*\"Bearer\\s+)[^\"]+", flags);
		return result;
	}();
	string result = text;
	for (auto &pattern : patterns) {
		// Group 1 is the kept prefix. The letter after "$1" ends the group number, so the
		// replacement text is not read as part of it.
		result = std::regex_replace(result, pattern, "$1REDACTED");
	}
	return result;
}

} // namespace

// Near misses matter as much as matches: "?sed=1" stays whole because "=" must directly follow the
// name "se", and "?sig =1" because of the blank.
TEST(RedactSecrets, Cases) {
	struct Case {
		string in, out;
	} cases[] = {
	    {"", ""},
	    {"nothing to see", "nothing to see"},
	    {"https://b.s3/o?X-Amz-Credential=AKIA%2F1&X-Amz-Date=20240101&X-Amz-Signature=abc123",
	     "https://b.s3/o?X-Amz-Credential=REDACTED&X-Amz-Date=20240101&X-Amz-Signature=REDACTED"},
	    {"https://a.blob/c?sv=2021&se=2024-01-01&sp=r&sig=xyz%3D&other=1",
	     "https://a.blob/c?sv=REDACTED&se=REDACTED&sp=REDACTED&sig=REDACTED&other=1"},
	    {"https://x/y?x-amz-signature=AbC", "https://x/y?x-amz-signature=REDACTED"},
	    {"https://x/y?SIG=1 trailing", "https://x/y?SIG=REDACTED trailing"},
	    {"?sed=1&set=2&sigma=3", "?sed=1&set=2&sigma=3"},
	    {"?sig =1", "?sig =1"},
	    {"?sig=", "?sig=REDACTED"},
	    {"{\"url\":\"https://h/p?X-Goog-Signature=ff00\"}", "{\"url\":\"https://h/p?X-Goog-Signature=REDACTED\"}"},
	    {"?X-Goog-Credential=a/b&Expires=3600", "?X-Goog-Credential=REDACTED&Expires=3600"},
	    {"?skoid=1&sktid=2&skt=3&ske=4", "?skoid=REDACTED&sktid=REDACTED&skt=REDACTED&ske=REDACTED"},
	    {"?X-Amz-Security-Token=IQo&x=1", "?X-Amz-Security-Token=REDACTED&x=1"},
	    {"Authorization: Bearer tok-redact-1 rest", "Authorization: Bearer REDACTED rest"},
	    {"authorization:bearer\ttok", "authorization:bearer\tREDACTED"},
	    {"Authorization: Bearer", "Authorization: Bearer"},
	    {"Authorization: Bearer   ", "Authorization: Bearer   "},
	    {"Authorization: Basic abc", "Authorization: Basic abc"},
	    {"{\"Authorization\": \"Bearer tok-redact-2\"}", "{\"Authorization\": \"Bearer REDACTED\"}"},
	    {"{\"authorization\":\"bearer a b c\",\"x\":1}", "{\"authorization\":\"bearer REDACTED\",\"x\":1}"},
	    {"{\"Authorization\": \"Bearer \"}", "{\"Authorization\": \"Bearer \"}"},
	    {"{\"Authorization\": \"Bearer  \"}", "{\"Authorization\": \"Bearer REDACTED\"}"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(RedactSecrets(c.in), c.out) << c.in;
		EXPECT_EQ(RedactWithRegex(c.in), c.out) << "reference disagrees on " << c.in;
	}
}

TEST(RedactSecrets, AgreesWithThePatternsOnGeneratedTexts) {
	const vector<string> pieces {"?", "&", "=", "sig", "SIG", "se", "sed", "sv", "skt", "sktid", "ske", "X-Amz-Signature",
	                             "x-amz-credential", "X-Goog-Signature", " ", "\t", "\n", "\"", ":", "Authorization:",
	                             "authorization", "\"Authorization\":", "\"Authorization\"", "Bearer", "bearer", " \"",
	                             "a", "b7", "REDACTED", "/", "%3D", "\xC3\xA9"};
	// The fixed seed repeats the same texts from run to run with a given standard library, so a
	// failure can be reproduced.
	std::mt19937 random(20240501);
	std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
	// At most fourteen pieces keep the texts short enough for the recursive regex engine.
	std::uniform_int_distribution<int> length(1, 14);
	for (int i = 0; i < 30000; i++) {
		string text;
		int n = length(random);
		for (int j = 0; j < n; j++) {
			text += pieces[piece(random)];
		}
		auto expected = RedactWithRegex(text);
		auto actual = RedactSecrets(text);
		// FAIL leaves the test at the first difference, so one input is printed rather than
		// thousands.
		if (actual != expected) {
			FAIL() << "input: [" << text << "]\nexpected: [" << expected << "]\nactual:   [" << actual << "]";
		}
	}
}

TEST(RedactSecrets, LongBodiesWithSignedUrls) {
	// A 64 KiB answer body holding a signed URL whose signature runs for most of it: the case a
	// backtracking regex cannot survive.
	string signature(60000, 'f');
	string body = "{\"error\":\"denied\",\"url\":\"https://b.s3/k?X-Amz-Credential=AKIA&X-Amz-Signature=" + signature +
	              "\",\"pad\":\"";
	// The 2 leaves room for the closing quote and brace, bringing the body to exactly 65536 bytes.
	body += string(64 * 1024 - body.size() - 2, 'p') + "\"}";
	ASSERT_EQ(body.size(), 64u * 1024u);
	auto redacted = RedactSecrets(body);
	// A surviving run of 64 signature characters would show that the value was cut short.
	EXPECT_EQ(redacted.find(signature.substr(0, 64)), string::npos);
	EXPECT_NE(redacted.find("X-Amz-Credential=REDACTED&X-Amz-Signature=REDACTED\",\"pad\""), string::npos);
	// The 60000-byte signature and the 4-byte credential each become 8 bytes: 65536 - 60000 - 4 +
	// 16 = 5548.
	EXPECT_EQ(redacted.size(), body.size() - signature.size() - 4 + 2 * 8);

	// Many small matches in one text exercise the copying between matches, where the long
	// signature above exercises one long value.
	string many;
	for (int i = 0; i < 4000; i++) {
		many += "Authorization: Bearer tok-many-" + std::to_string(i) + " ?sig=s" + std::to_string(i) + "&";
	}
	auto redacted_many = RedactSecrets(many);
	EXPECT_EQ(redacted_many.find("tok-many-"), string::npos);
	EXPECT_EQ(redacted_many.find("sig=s"), string::npos);
}

TEST(BrevoraWarn, OneRedactedLineOnStandardError) {
	struct Case {
		string text, line;
	} cases[] = {{"", "[brevora] WARNING: \n"},
	             {"plain notice", "[brevora] WARNING: plain notice\n"},
	             {"GET https://h/p?sig=tok-warn-77 failed", "[brevora] WARNING: GET https://h/p?sig=REDACTED failed\n"}};
	for (auto &c : cases) {
		// Capturing has to start before the warning is written; reading the captured text also
		// ends the capture, so each case starts afresh.
		testing::internal::CaptureStderr();
		BrevoraWarn(c.text);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
	}
}

TEST(RequireHttpsUrl, Cases) {
	struct Case {
		string url;
		bool allow_http;
		bool accepted;
	} cases[] = {{"https://h/p", false, true},  {"HTTPS://h/p", false, true},  {"http://h/p", false, false},
	             {"http://h/p", true, true},    {"HTTP://h/p", true, true},    {"ftp://h/p", true, false},
	             {"", true, false},             {"https:/h", false, false}};
	for (auto &c : cases) {
		try {
			RequireHttpsUrl(c.url, "presigned URL", c.allow_http);
			// Reached when nothing was raised, so a URL that should have been refused fails here.
			EXPECT_TRUE(c.accepted) << c.url;
		} catch (InvalidInputException &e) {
			EXPECT_FALSE(c.accepted) << c.url;
			// These URLs hold no credentials, so the message quotes them unchanged. RawMessage
			// leaves out the exception type prefix.
			EXPECT_EQ(ErrorData(e).RawMessage(), "Brevora refusing non-https presigned URL: " + c.url);
		}
	}
	try {
		RequireHttpsUrl("http://h/o?X-Amz-Signature=tok-https-9", "staging PUT URL", false);
		// Without this, a call that raised nothing would pass unnoticed.
		FAIL();
	} catch (InvalidInputException &e) {
		EXPECT_EQ(ErrorData(e).RawMessage(),
		          "Brevora refusing non-https staging PUT URL: http://h/o?X-Amz-Signature=REDACTED");
	}
}

} // namespace duckdb
