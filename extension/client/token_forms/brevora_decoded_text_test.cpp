/*
 * Checks that nested and mixed escapes decode fully, that decoded bytes map back to their place in
 * the original, and that very long input is handled.
 */
#include "client/token_forms/brevora_decoded_text.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

// In "%%35%46" the "%35" folds to "5" and "%46" to "F", which completes "%5F", so one more fold
// gives "_".
TEST(DecodedText, EscapesAreReadUntilNoneIsLeftWhateverTheirDepthOrMix) {
	struct Case {
		const char *form;
		string in;
		string out;
	} cases[] = {
	    {"percent once", "a%5Fb", "a_b"},
	    {"percent twice", "a%255Fb", "a_b"},
	    {"percent five times", "a%252525255fb", "a_b"},
	    {"an escape whose digits are escaped", "%%35%46", "_"},
	    {"JSON of percent", "\\u00255F", "_"},
	    {"percent of JSON", "%5Cu005F", "_"},
	    {"HTML of percent", "&#37;5F&percnt;25&#x35;F", "__"},
	    {"HTML of HTML", "&amp;lowbar;&amp;#95;", "__"},
	    {"JSON of a JSON escape", "\\u005C\\u006E", "\n"},
	    {"escaped backslashes", "\\\\\\\\x", "\\x"},
	    {"JSON line breaks", "a\\r\\nb\\tc", "a\r\nb\tc"},
	    {"nothing to read", "100% sure & \\x;", "100% sure & \\x;"},
	    {"broken escapes stay", "%2G %5 &foo; &#; \\u12", "%2G %5 &foo; &#; \\u12"},
	    {"a percent sign at the end", "50%", "50%"},
	    {"", "", ""},
	};
	for (auto &c : cases) {
		BrevoraDecodedText decoded(c.in);
		EXPECT_EQ(decoded.Text(), c.out) << c.form;
		EXPECT_EQ(decoded.Changed(), c.in != c.out) << c.form;
	}
}

TEST(DecodedText, EachDecodedByteKnowsTheSpanOfTheTextItStandsFor) {
	const string original = "x%255Fy&#37;41z";
	BrevoraDecodedText decoded(original);
	ASSERT_EQ(decoded.Text(), "x_yAz");
	// "%255F" fills offsets 1 to 5 and "&#37;41" fills 7 to 13; the last entry, 15, is the
	// original's size, returned for the end position.
	idx_t expected[] = {0, 1, 6, 7, 14, 15};
	for (idx_t i = 0; i <= decoded.Text().size(); i++) {
		EXPECT_EQ(decoded.OriginalOffset(i), expected[i]) << i;
	}
}

TEST(DecodedText, DeepOrLongTextsAreReadInOnePass) {
	// Each level of escaping here would cost a whole pass if decoding went level by level.
	string deep = "%";
	// Each "%25" folds back to "%" at once, so the copy never exceeds three bytes before "%41"
	// ends it.
	for (int i = 0; i < 100000; i++) {
		deep += "25";
	}
	deep += "41";
	EXPECT_EQ(BrevoraDecodedText(deep).Text(), "A");
	string entities;
	for (int i = 0; i < 100000; i++) {
		// The backward search for '&' stops at the one right before ';', and "&;" is no entity.
		entities += "&&&&&&&&&&&&&&&&&;";
	}
	EXPECT_EQ(BrevoraDecodedText(entities).Text(), entities);
}

} // namespace
} // namespace duckdb
