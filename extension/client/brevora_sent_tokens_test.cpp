/*
 * Checks token redaction three ways: tables of hand-written inputs with exact expected outputs,
 * generated echo forms, and a run through RedactSecrets. The generated part builds variants of a
 * token with EchoForms, redacts each one, and lets Leaks look for leftovers. Leaks relies on
 * Recovered, a decoder written here separately from the one under test, so a mistake in the
 * redaction's own decoding is not mirrored in the check. Most tests call RedactToken, which keeps
 * no state; the last one calls Remember, which adds to a process-wide list.
 */
#include "client/brevora_redaction.hpp"
#include "client/brevora_sent_tokens.hpp"
#include "client/token_forms/brevora_base64_core.hpp"

#include "duckdb/common/string_util.hpp"
#include "duckdb/common/types/blob.hpp"

#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace duckdb {
namespace {

// The token mixes characters that percent, JSON and base64 texts treat specially. Two copies back
// to back give two REDACTED marks, because spans that merely touch are not merged. The row without
// the final backslash and c stays whole since cut_end is off, and "%2/" is no complete escape, so
// it cannot stand for the '+'.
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
	// Here "%41" inside the token is itself a readable escape for 'A'. The matcher reads the
	// escape first, sees that 'A' is not the wanted '%', and falls back to the literal character.
	// The decoded copy has lost the "%41", so only the search of the text as written can find this
	// token.
	const string with_escape_bytes = "a%41b\\u12";
	EXPECT_EQ(BrevoraSentTokens::RedactToken("<" + with_escape_bytes + ">", with_escape_bytes.data(),
	                                         with_escape_bytes.size()),
	          "<REDACTED>")
	    << "a token holding '%' or '\\' matches itself too";
}

// White space is skipped only between two token characters, so blanks before the first and after
// the last one must survive in the output. The forms combine freely: "%33f9a0c%0A7be%34%31d" has
// escaped digits and an escaped line break and still gives one span.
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
	// "&amp;" decodes to '&' where the token has '+', so ten of the eleven characters match and
	// nothing is replaced.
	EXPECT_EQ(BrevoraSentTokens::RedactToken("[ab&#46;cd&#x5F;ef&amp;gh]", dotted.data(), dotted.size()),
	          "[ab&#46;cd&#x5F;ef&amp;gh]")
	    << "an entity counts for the character it names only";
}

// Each 'a' could start the token, and white space between characters is skipped, so candidates
// overlap all along the text. A failed candidate must move the search on by one character, not
// past what it had matched, or the right start would be missed.
TEST(SentTokens, OnlyTheRunThatCompletesTheTokenIsRedactedAmongOverlappingStarts) {
	const string token = "aaaaaaaaaaaaaaab";
	string text;
	for (int i = 0; i < 2000; i++) {
		text += "a \n";
	}
	EXPECT_EQ(BrevoraSentTokens::RedactToken(text, token.data(), token.size()), text);
	// The text is 2000 units of 3 characters, 6000 in all. Only the start 15 units before the "b"
	// has exactly 15 letters ahead of it, so the span begins at 6000 - 45 = 5955 and what precedes
	// it stays.
	EXPECT_EQ(BrevoraSentTokens::RedactToken(text + "b", token.data(), token.size()),
	          text.substr(0, text.size() - 15 * 3) + "REDACTED");
}

// With cut_end, four matched characters are enough if nothing but white space follows them up to
// the end of the text. "3f9" has three and stays, and "3f9a0c7b and more" stays because text
// follows. In "3f9a0c7b\n" the span stops after the last matched character, which leaves the
// newline in place.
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
		// Both modes run on the same input, so a row shows exactly what cut_end changes; a
		// complete token goes in either mode.
		EXPECT_EQ(BrevoraSentTokens::RedactToken(c.in, token.data(), token.size(), true), c.cut) << c.in;
		EXPECT_EQ(BrevoraSentTokens::RedactToken(c.in, token.data(), token.size(), false), c.whole) << c.in;
	}
}

//! The written forms a server may echo a token in, composed: case, white space between
//! characters, then a layer of escaping (percent once or twice, JSON, HTML); and base64 of the token
//! behind 0 to 5 other bytes (each alignment, "user:" as in a Basic header), in both alphabets,
//! wrapped, or percent-escaped as in a URL.
struct EchoForm {
	string name;
	string text;
};

string EachByte(const string &text, const char *format) {
	string out;
	for (unsigned char c : text) {
		char piece[16];
		snprintf(piece, sizeof(piece), format, c);
		out += piece;
	}
	return out;
}

// 'b' becomes "%62". Applied again, every character of that is encoded in turn, giving
// "%25%36%32", which takes two rounds of decoding to undo.
string PercentOnce(const string &text) {
	return EachByte(text, "%%%02X");
}

vector<EchoForm> EchoForms(const string &token) {
	vector<EchoForm> forms;
	const std::pair<const char *, std::function<string(const string &)>> cases[] = {
	    {"as sent", [](const string &t) { return t; }},
	    {"upper", [](const string &t) { return StringUtil::Upper(t); }},
	    {"alternating case", [](const string &t) {
		     // Even positions are upper-cased, so "bvt_" becomes "BvT_".
		     string out = t;
		     for (idx_t i = 0; i < out.size(); i += 2) {
			     out[i] = static_cast<char>(toupper(static_cast<unsigned char>(out[i])));
		     }
		     return out;
	     }}};
	// The splits cut at 9 and 13, so the token must have at least 13 characters; substr throws
	// when its start lies beyond the end.
	const std::pair<const char *, std::function<string(const string &)>> splits[] = {
	    {"whole", [](const string &t) { return t; }},
	    {"LF", [](const string &t) { return t.substr(0, 9) + "\n" + t.substr(9); }},
	    {"CRLF and indent", [](const string &t) { return t.substr(0, 13) + "\r\n    " + t.substr(13); }},
	    {"tab every 3", [](const string &t) {
		     string out;
		     for (idx_t i = 0; i < t.size(); i++) {
			     out += t[i];
			     out += i % 3 == 2 ? "\t " : "";
		     }
		     return out;
	     }}};
	// Two layers encode percent signs differently: "percent twice" encodes all three characters of
	// "%62", while "percent signs escaped again" turns it into "%2562", where only the sign is
	// escaped.
	const std::pair<const char *, std::function<string(const string &)>> layers[] = {
	    {"plain", [](const string &t) { return t; }},
	    {"percent once", [](const string &t) { return PercentOnce(t); }},
	    {"percent twice", [](const string &t) { return PercentOnce(PercentOnce(t)); }},
	    {"percent signs escaped again", [](const string &t) { return StringUtil::Replace(PercentOnce(t), "%", "%25"); }},
	    {"JSON \\u", [](const string &t) { return EachByte(t, "\\u%04x"); }},
	    {"JSON \\u of percent", [](const string &t) { return EachByte(PercentOnce(t), "\\u%04X"); }},
	    {"HTML decimal", [](const string &t) { return EachByte(t, "&#%d;"); }},
	    {"HTML hex of percent", [](const string &t) { return EachByte(PercentOnce(t), "&#x%x;"); }},
	};
	for (auto &recase : cases) {
		for (auto &split : splits) {
			for (auto &layer : layers) {
				auto text = layer.second(split.second(recase.second(token)));
				forms.push_back({string(recase.first) + ", " + split.first + ", " + layer.first, text});
			}
		}
	}
	// The prefix lengths 0, 1, 2, 5, 6 and 7 leave remainders 0, 1, 2, 2, 0 and 1 modulo 3, so
	// each base64 alignment occurs twice. Prefixes of even length also get a "!" after the token,
	// so its last bits share a character with a following byte in some forms.
	for (const string before : {"", "u", "u:", "user:", "bearer", "x-user:"}) {
		auto standard = Blob::ToBase64(string_t(before + token + (before.size() % 2 ? "" : "!")));
		auto url_safe = StringUtil::Replace(StringUtil::Replace(standard, "+", "-"), "/", "_");
		string wrapped;
		// 19 is not a multiple of 4, so the line breaks fall inside base64 groups: after 19
		// characters a group has three of its four, after 38 it has two.
		for (idx_t i = 0; i < standard.size(); i += 19) {
			wrapped += standard.substr(i, 19) + "\r\n";
		}
		auto name = "base64 after \"" + before + "\"";
		forms.push_back({name, standard});
		forms.push_back({name + ", URL-safe", url_safe});
		forms.push_back({name + ", wrapped", wrapped});
		forms.push_back({name + ", in a URL", PercentOnce(standard)});
		forms.push_back({name + ", JSON \\u", EachByte(standard, "\\u%04x")});
	}
	return forms;
}

//! What a reader could still recover from a text: its escapes decoded level by level until none is
//! left (the way a person would keep pasting it into a decoder), white space taken out.
string Recovered(string text) {
	// Every replacement shortens the text and dropped white space does too, so a pass that changes
	// anything gives a shorter string and the loop must end.
	for (;;) {
		string next;
		for (idx_t i = 0; i < text.size(); i++) {
			unsigned int code;
			// Reset for each character, because "%n" is reached only when everything before it
			// matched. An entity without its ';' still makes sscanf return 1 but leaves this at 0.
			// For "%4g" the count is 2, so the check for 3 rejects the lone digit.
			int used = 0;
			if ((text[i] == '%' && sscanf(text.c_str() + i, "%%%2x%n", &code, &used) == 1 && used == 3) ||
			    (text[i] == '\\' && sscanf(text.c_str() + i, "\\u%4x%n", &code, &used) == 1 && used == 6) ||
			    (text[i] == '&' && sscanf(text.c_str() + i, "&#x%x;%n", &code, &used) == 1 && used > 0) ||
			    (text[i] == '&' && sscanf(text.c_str() + i, "&#%u;%n", &code, &used) == 1 && used > 0)) {
				next += static_cast<char>(code);
				// Leaves i on the escape's last character; the loop's own increment then steps
				// past it.
				i += used - 1;
			} else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\0' && strchr("nrt", text[i + 1])) {
				// The blank is dropped by the next pass. The '\0' test in the condition is needed
				// because strchr also finds the terminator of "nrt".
				next += ' ';
				i++;
			} else if (!isspace(static_cast<unsigned char>(text[i]))) {
				next += text[i];
			}
		}
		if (next == text) {
			return text;
		}
		text = next;
	}
}

//! Whether any 8 characters of the token (in any case), or of its base64 core at any alignment (in
//! either alphabet), can be read in the text.
bool Leaks(const string &text, const string &token) {
	auto recovered = Recovered(text);
	auto lower = StringUtil::Lower(recovered);
	// Adding 8 on the left, not subtracting it from the size, keeps the unsigned arithmetic from
	// wrapping for a token shorter than 8.
	for (idx_t i = 0; i + 8 <= token.size(); i++) {
		if (lower.find(StringUtil::Lower(token.substr(i, 8))) != string::npos) {
			return true;
		}
	}
	// Mapped back to the standard alphabet, so one search serves both. The lower-cased copy was
	// taken before this, since the mapping would also change the '_' of the token itself.
	auto url_safe = StringUtil::Replace(StringUtil::Replace(recovered, "-", "+"), "_", "/");
	for (idx_t alignment = 0; alignment < 3; alignment++) {
		auto encoded = Blob::ToBase64(string_t(string(alignment, '\0') + token));
		// Keeps only the characters made wholly of token bits. The start is 8 * alignment / 6
		// rounded up, so 0, 2 or 3; the end is rounded down. For 40 bytes at alignment 1 this is
		// characters 2 to 53.
		idx_t first = (8 * alignment + 5) / 6, end = 8 * (alignment + token.size()) / 6;
		for (idx_t i = first; i + 8 <= end; i++) {
			if (url_safe.find(encoded.substr(i, 8)) != string::npos) {
				return true;
			}
		}
	}
	return false;
}

TEST(SentTokens, NoWindowOfATokenSurvivesAnyComposedEchoForm) {
	// A fixed seed gives the same tokens in every run, so a failure can be repeated.
	std::mt19937 random(44);
	for (int round = 0; round < 4; round++) {
		string token = "bvt_";
		for (int i = 0; i < 36; i++) {
			token += "0123456789abcdef"[random() % 16];
		}
		auto forms = EchoForms(token);
		for (auto &form : forms) {
			auto text = "{\"detail\": \"echo " + form.text + " rejected\"}";
			auto redacted = BrevoraSentTokens::RedactToken(text, token.data(), token.size());
			EXPECT_FALSE(Leaks(redacted, token)) << form.name << ": " << redacted;
			EXPECT_NE(redacted.find("REDACTED"), string::npos) << form.name;
			EXPECT_EQ(redacted.substr(0, 17), text.substr(0, 17)) << form.name << ": what comes before stays";
			// The same form of another token is not this one: nothing of the text goes.
			string other = token;
			// Position 20 lies in the random digits after "bvt_". Swapping in a different digit,
			// not another letter case, makes a token that the case-blind match must tell apart.
			other[20] = other[20] == '0' ? '1' : '0';
			EXPECT_EQ(BrevoraSentTokens::RedactToken(text, other.data(), other.size()), text) << form.name;
		}
		// Three cases, four splits and eight layers give 96 forms, and six prefixes with five
		// base64 forms give 30, so a form dropped from the generator is noticed.
		ASSERT_EQ(forms.size(), 3u * 4u * 8u + 6u * 5u);
	}
}

// The five bytes of "user:" are 40 bits: six characters hold nothing else, and the seventh mixes
// its last four bits with two of the token. That character depends on what precedes the token, so
// it is not part of the core and stays.
TEST(SentTokens, ATokenEncodedInsideALongerBase64TextHidesOnlyItsCore) {
	const string token = "bvt_5f0c2e9a8d7b6c5a4f3e2d1c0b9a8f7e6d5c";
	auto basic = Blob::ToBase64(string_t("user:" + token));
	auto text = "Authorization: Basic " + basic + " refused";
	auto redacted = BrevoraSentTokens::RedactToken(text, token.data(), token.size());
	// "user:" and the two bytes after it share their first seven characters; the rest is the core's.
	EXPECT_EQ(redacted, "Authorization: Basic " + basic.substr(0, 7) + "REDACTED" +
	                        basic.substr(7 + BrevoraBase64Core::Length(token.size(), 2)) + " refused");
}

// The filler, at least 1 MiB, is full of nested escapes and beginnings of the token that break
// off. The token is found in the decoded copy as well, so its offsets must map back exactly across
// all those escapes, or the body would lose characters.
TEST(SentTokens, RedactingALargeBodyStaysLinear) {
	const string token = "bvt_5f0c2e9a8d7b6c5a4f3e2d1c0b9a8f7e6d5c";
	string body;
	while (body.size() < (1u << 20)) {
		body += "%25%25%2525 bvt_5f0c2e9a8d7b6c &amp;amp; \\u0025 QnZ0X1 ";
	}
	auto redacted = BrevoraSentTokens::RedactToken(body + token, token.data(), token.size());
	EXPECT_EQ(redacted, body + "REDACTED");
}

TEST(SentTokens, ATokenOnceSentIsRedactedByTheSharedRedaction) {
	const string token = "sent-token-7f3a91c2";
	// Has to run before Remember: the list is shared by the process and has no call to clear it.
	// It also shows that no other redaction rule catches this text.
	EXPECT_EQ(RedactSecrets("echo " + token), "echo " + token);
	BrevoraSentTokens::Remember(token.data(), token.size());
	EXPECT_EQ(RedactSecrets("echo " + token + " and sent%2Dtoken-7f3a91c2"), "echo REDACTED and REDACTED");
	const string short_token = "abc";
	BrevoraSentTokens::Remember(short_token.data(), short_token.size());
	EXPECT_EQ(RedactSecrets("abc"), "abc") << "values shorter than a token can be are not looked for";
}

} // namespace
} // namespace duckdb
