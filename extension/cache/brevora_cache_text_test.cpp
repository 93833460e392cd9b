// The cache's text helpers: framing, hashing, quoting, fingerprints, whole-word search and the
// snapshot token's worked example.
#include "cache/brevora_cache_text.hpp"

#include "duckdb/common/string_util.hpp"

#include <gtest/gtest.h>

using namespace duckdb;

TEST(BrevoraCacheText, FramingHexAndQuoting) {
	string out;
	AppendLengthPrefixed(out, "qck3");
	AppendLengthPrefixed(out, "");
	AppendLengthPrefixed(out, "a:b");
	// The colon inside "a:b" is not ambiguous, because the count 3 before it says how far the
	// field runs.
	EXPECT_EQ(out, "4:qck30:3:a:b");
	EXPECT_EQ(LengthFramed("42"), "2|42");
	const data_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
	// Each byte gives two digits, high half first, so 0x0f keeps its leading zero.
	EXPECT_EQ(HexLower(bytes, 4), "000fa5ff");
	EXPECT_EQ(ComputeSha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
	// The single quote becomes two and the adjacent pair becomes four, since each quote is doubled
	// on its own.
	EXPECT_EQ(SqlStringLiteral("it's ''x"), "'it''s ''''x'");
}

TEST(BrevoraCacheText, ViewFingerprintIsNegativeBelowMinusOne) {
	// FNV-1a of the empty text is the offset basis itself.
	EXPECT_EQ(ViewFingerprint(""), -int64_t(0xcbf29ce484222325ULL & 0x3FFFFFFFFFFFFFFFULL) - 2);
	for (auto text : {"", "SELECT 1", "SELECT * FROM t", "x"}) {
		EXPECT_LE(ViewFingerprint(text), -2) << text;
	}
	EXPECT_NE(ViewFingerprint("SELECT 1"), ViewFingerprint("SELECT 2"));
}

TEST(BrevoraCacheText, ContainsWordMatchesWholeWordsOnly) {
	// "nownow now" passes only if the search continues after rejecting the hits at offsets 0 and
	// 3. "a1now" fails because a digit is a word byte, while the dot and parenthesis around
	// "random" are boundaries.
	struct Case {
		const char *text;
		const char *word;
		bool expected;
	} cases[] = {
	    {"select now()", "now", true},      {"select now_utc from t", "now", false},
	    {"select random_id from t", "random", false}, {"select x.random()", "random", true},
	    {"nownow now", "now", true},        {"knownow", "now", false},
	    {"now", "now", true},               {"select 1", "", false},
	    {"a1now", "now", false},            {"version", "version", true},
	};
	for (auto &c : cases) {
		EXPECT_EQ(ContainsWord(c.text, c.word), c.expected) << c.text << " / " << c.word;
	}
	// The UTF-8 bytes of "Ä" lie outside A to Z, so they stay as they are.
	EXPECT_EQ(AsciiLower("SELECT NOW() Ä"), "select now() Ä");
}

TEST(BrevoraCacheText, SnapshotTokenItemFollowsTheWorkedExample) {
	string endpoint = "https://h.test:8443"; // 19 bytes
	ASSERT_EQ(endpoint.size(), 19u);
	auto item = SnapshotTokenItem(endpoint, 1, 2, 3, 42);
	// The outer 35 counts the framed fields: 22 bytes for the endpoint, 3 for each of the three
	// ids and 4 for "2|42".
	EXPECT_EQ(item, "35|19|" + endpoint + "1|11|21|32|42");
	EXPECT_EQ(item.size(), 38u);
	// The minus sign counts towards the length, so -1 is framed as "2|-1" and the total is 3 + 4 +
	// 3 + 3 + 3 = 16.
	EXPECT_EQ(SnapshotTokenItem("e", -1, 2, 3, 4), "16|1|e2|-11|21|31|4");

	auto other = SnapshotTokenItem(endpoint, 1, 2, 4, 7);
	auto token = CombineSnapshotTokenItems({item, other});
	EXPECT_EQ(token, CombineSnapshotTokenItems({other, item, other}));
	// Joins the two items by hand, smaller first and with no separator, to pin down the exact
	// bytes that are hashed.
	EXPECT_EQ(token, ComputeSha256Hex(item < other ? item + other : other + item));
	// Only the second table's snapshot differs, 8 instead of 7, and that alone must change the
	// token.
	EXPECT_NE(token, CombineSnapshotTokenItems({item, SnapshotTokenItem(endpoint, 1, 2, 4, 8)}));
	EXPECT_NE(CombineSnapshotTokenItems({item}), CombineSnapshotTokenItems({SnapshotTokenItem("other", 1, 2, 3, 42)}));
}

TEST(BrevoraCacheText, RepeatedColumnNamesGetTheSubquerysSuffixes) {
	// In the third case "Id" first tries "Id_1", which equals the taken "ID_1" when case is
	// ignored, so it ends as "Id_2". In the fourth, "a_1" is already a real column, so the second
	// "a" moves on to "a_2".
	struct Case {
		vector<string> names;
		vector<string> unique;
	} cases[] = {
	    {{"id", "name"}, {"id", "name"}},
	    {{"id", "id"}, {"id", "id_1"}},
	    {{"id", "ID", "Id"}, {"id", "ID_1", "Id_2"}},
	    {{"a", "a_1", "a"}, {"a", "a_1", "a_2"}},
	    {{"a", "a", "a_1"}, {"a", "a_1", "a_1_1"}},
	    {{}, {}},
	};
	for (auto &c : cases) {
		EXPECT_EQ(UniqueColumnNames(c.names), c.unique) << StringUtil::Join(c.names, ",");
	}
}
