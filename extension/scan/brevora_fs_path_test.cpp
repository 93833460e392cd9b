/*
 * Fixes the exact text of an identity, then checks that decoding restores what was encoded and
 * refuses malformed input. The refused cases matter as much as the round trips, because the
 * decoder reports them only by returning false.
 */
#include "scan/brevora_fs_path.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

// Wraps a raw payload in valid hex, so that a case reaches the id checks even when the encoder
// would not write such a payload.
string Identity(const string &payload) {
	return BREVORA_FS_PREFIX + HexEncodeLower(payload);
}

TEST(BrevoraFsPath, EncodesTheDocumentedForm) {
	BrevoraFsPath path {1, 2, 3, 4, 5, "a/b.parquet"};
	// 31 7c is "1|", and so on up to 35 7c for "5|"; the path follows from 61 2f 62, which is
	// "a/b".
	EXPECT_EQ(EncodeBrevoraFsPath(path), "brevorafs:317c327c337c347c357c612f622e70617271756574");
}

TEST(BrevoraFsPath, RoundTripsPathsWithBarsAndEmptyPaths) {
	// Covers the largest id, a zero id, bars inside the path and nothing after the fifth bar.
	vector<BrevoraFsPath> paths = {
	    {7, 9223372036854775807LL, 0, 12, 99, "dir/with|bar|s.parquet"},
	    {1, 2, 3, 4, 5, ""},
	    {1, 2, 3, 4, 5, string("bin\xff\x00ary", 10)},
	};
	for (auto &original : paths) {
		BrevoraFsPath decoded;
		ASSERT_TRUE(DecodeBrevoraFsPath(EncodeBrevoraFsPath(original), decoded)) << original.path;
		EXPECT_EQ(decoded.client_id, original.client_id);
		EXPECT_EQ(decoded.catalog_id, original.catalog_id);
		EXPECT_EQ(decoded.schema_id, original.schema_id);
		EXPECT_EQ(decoded.table_id, original.table_id);
		EXPECT_EQ(decoded.snapshot_id, original.snapshot_id);
		EXPECT_EQ(decoded.path, original.path);
	}
}

TEST(BrevoraFsPath, RefusesMalformedIdentities) {
	BrevoraFsPath negative {1, -2, 3, 4, 5, "p"};
	// In "1|2|3|4|5" the fifth id has no bar behind it, so the search for one fails. The negative
	// id comes from the encoder itself, and its minus sign is no digit to ParseId.
	vector<std::pair<const char *, string>> cases = {
	    {"nothing after the prefix", "brevorafs:"},
	    {"upper-case hex", "brevorafs:317C327c337c347c357c70"},
	    {"odd hex length", "brevorafs:317c327c337c347c357c7"},
	    {"not hex", "brevorafs:zz"},
	    {"four bars", Identity("1|2|3|4|5")},
	    {"empty id", Identity("1||3|4|5|p")},
	    {"signed id", Identity("+1|2|3|4|5|p")},
	    {"space in id", Identity("1| 2|3|4|5|p")},
	    {"id past the signed range", Identity("9223372036854775808|2|3|4|5|p")},
	    {"negative id", EncodeBrevoraFsPath(negative)},
	    {"upper-case prefix", "BREVORAFS:317c327c337c347c357c70"},
	    {"other scheme", "https://x/317c"},
	};
	for (auto &c : cases) {
		BrevoraFsPath decoded;
		EXPECT_FALSE(DecodeBrevoraFsPath(c.second, decoded)) << c.first;
	}
	// One less than the refused 9223372036854775808, so the limit itself is shown to be accepted.
	BrevoraFsPath largest;
	EXPECT_TRUE(DecodeBrevoraFsPath(Identity("9223372036854775807|2|3|4|5|p"), largest));
	EXPECT_EQ(largest.client_id, 9223372036854775807LL);
}

TEST(BrevoraFsPath, HexDecodingFailsEmpty) {
	// The length is given because the expected bytes begin with a zero, which would end a plain C
	// string.
	EXPECT_EQ(HexDecodeLower("00ff7c"), string("\x00\xff|", 3));
	EXPECT_EQ(HexDecodeLower("0"), "");
	EXPECT_EQ(HexDecodeLower("0G"), "");
}

} // namespace
} // namespace duckdb
