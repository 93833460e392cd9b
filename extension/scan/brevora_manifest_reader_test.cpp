/*
 * Runs the manifest decoder on frames made in memory, so no download is involved. Compress gives
 * real zstd frames, while RleFrame builds by hand those whose declared size and content must be
 * chosen freely. Most refusals are compared by their whole message, which fixes both the wording
 * and which check answers first.
 */
#include "scan/brevora_manifest_reader.hpp"

#include "zstd.h"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

// The signature value is there to be looked for: the failure test requires that it does not appear
// in a message.
const string kUrl = "https://store.example/m/manifest.json.zst?X-Amz-Signature=deadbeefcafe";

string Compress(const string &text, bool declare_size = true) {
	auto cctx = duckdb_zstd::ZSTD_createCCtx();
	// At 0 the header carries no content size, which the missing-size case depends on.
	duckdb_zstd::ZSTD_CCtx_setParameter(cctx, duckdb_zstd::ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
	// Room for the worst case, so either way of compressing can finish in a single call.
	string out(duckdb_zstd::ZSTD_compressBound(text.size()), '\0');
	size_t size;
	if (declare_size) {
		size = duckdb_zstd::ZSTD_compress2(cctx, &out[0], out.size(), text.data(), text.size());
	} else {
		// A streamed frame never learns its size up front, so its header leaves it out.
		duckdb_zstd::ZSTD_outBuffer output = {&out[0], out.size(), 0};
		duckdb_zstd::ZSTD_inBuffer input = {text.data(), text.size(), 0};
		size = duckdb_zstd::ZSTD_compressStream2(cctx, &output, &input, duckdb_zstd::ZSTD_e_end);
		// The streaming call returns the bytes still to be flushed, so 0 means the frame is
		// complete; its length is in output.pos.
		EXPECT_EQ(size, 0u);
		size = output.pos;
	}
	duckdb_zstd::ZSTD_freeCCtx(cctx);
	EXPECT_FALSE(duckdb_zstd::ZSTD_isError(size));
	out.resize(size);
	return out;
}

//! A single-segment frame declaring `declared` bytes, filled with RLE blocks of 'x' up to `filled` bytes.
string RleFrame(uint64_t declared, uint64_t filled) {
	string frame = {'\x28', '\xb5', '\x2f', '\xfd', '\xe0'};
	for (int i = 0; i < 8; i++) {
		// Lowest byte first, the order in which zstd reads the size.
		frame.push_back(char((declared >> (8 * i)) & 0xff));
	}
	const uint64_t block = 131072;
	// Each block takes four bytes of input, whatever it expands to. Filling up to the cap takes
	// 268435456 / 131072 = 2048 blocks, or 8192 bytes. With nothing to fill, the frame is a header
	// alone.
	for (uint64_t done = 0; done < filled;) {
		auto size = MinValue(block, filled - done);
		done += size;
		// Bit 0 marks the last block, the next two bits hold the RLE type 1, and the size starts
		// at bit 3. A last block of 131072 bytes gives 1048576 + 2 + 1 = 1048579.
		uint32_t header = (done == filled ? 1u : 0u) | (1u << 1) | uint32_t(size << 3);
		frame.push_back(char(header & 0xff));
		frame.push_back(char((header >> 8) & 0xff));
		frame.push_back(char((header >> 16) & 0xff));
		frame.push_back('x');
	}
	return frame;
}

// Returns the message without the exception type in front. The text for a call that does not throw
// matches no expected message, so a missing error fails the test.
string ErrorOf(const std::function<void()> &call) {
	try {
		call();
	} catch (std::exception &ex) {
		return ErrorData(ex).RawMessage();
	}
	return "(no error)";
}

TEST(BrevoraManifestReader, DecodesDataAndDeleteFiles) {
	auto manifest = DecodeManifest(Compress(R"({
		"snapshot_id": 7, "table_id": 3, "row_count_estimate": 12.9, "other": [1],
		"data_files": [
			{"path": "t/a.parquet", "size_bytes": 100, "record_count": 4,
			 "column_stats": {"id": {"min": "1", "max": "4", "null_count": 0, "contains_nan": false},
			                  "ID": {"min": "9", "max": "9"}, "v": {"min": "5", "max": 9, "null_count": 2},
			                  "skip": 5}},
			{"path": "t/b.parquet", "record_count": 12.5}
		],
		"delete_files": [{"path": "t/del.parquet"}]})"),
	                               kUrl);
	EXPECT_EQ(manifest->snapshot_id, 7);
	EXPECT_EQ(manifest->table_id, 3);
	EXPECT_EQ(manifest->row_count_estimate, 12);
	ASSERT_EQ(manifest->data_files.size(), 2u);
	auto &first = manifest->data_files[0];
	EXPECT_EQ(first.path, "t/a.parquet");
	EXPECT_EQ(first.size_bytes, 100);
	EXPECT_EQ(first.record_count, 4);
	// Four names leave two: "ID" counts as a repeat of "id", and the value of "skip" is not an
	// object.
	ASSERT_EQ(first.column_stats.size(), 2u);
	EXPECT_EQ(first.column_stats.at("id").max.ToString(), "4") << "first of two names equal but for case stays";
	// Records that the key was present; its value in the input is false.
	EXPECT_TRUE(first.column_stats.at("id").has_contains_nan);
	EXPECT_FALSE(first.column_stats.at("v").has_min_max) << "a numeric max is not taken";
	EXPECT_EQ(first.column_stats.at("v").null_count, 2);
	// Differs from row_count_estimate above, where ReadCount cuts 12.9 to 12.
	EXPECT_EQ(manifest->data_files[1].record_count, 0) << "a fractional count is ignored";
	ASSERT_EQ(manifest->delete_files.size(), 1u);
	EXPECT_EQ(manifest->delete_files[0].path, "t/del.parquet");

	// An object or a number in place of a list is no error and adds no entries.
	auto empty_lists = DecodeManifest(Compress(R"({"data_files": {}, "delete_files": 3})"), kUrl);
	EXPECT_TRUE(empty_lists->data_files.empty());
	EXPECT_TRUE(empty_lists->delete_files.empty());
}

TEST(BrevoraManifestReader, FailuresNameTheRedactedUrl) {
	const string shown = "https://store.example/m/manifest.json.zst?X-Amz-Signature=REDACTED";
	struct Case {
		string bytes;
		string expected;
	};
	// The cases follow the decoder's checks in order. The frame declaring 268435457 bytes has no
	// blocks at all, so the size message shows that the cap is tested before decoding.
	vector<Case> cases = {
	    {"", "Brevora manifest " + shown + " is empty"},
	    {"not zstd at all", "Brevora manifest " + shown + " is not a valid zstd frame"},
	    {Compress("{}", false),
	     "Brevora manifest " + shown + " zstd frame is missing content size; refusing to stream"},
	    {RleFrame(268435457ULL, 0),
	     "Brevora manifest " + shown + " decompressed size 268435457 exceeds 268435456 byte cap"},
	    {Compress(""), "Brevora manifest " + shown + " is not valid JSON after decompression"},
	    {Compress("{\"data_files\": ["), "Brevora manifest " + shown + " is not valid JSON after decompression"},
	    {Compress("[1, 2]"), "Brevora manifest " + shown + " root is not a JSON object"},
	    {Compress(R"({"data_files": [{"size_bytes": 3}]})"), "Brevora " + shown + " has a file entry without a path"},
	};
	for (auto &c : cases) {
		auto message = ErrorOf([&] { DecodeManifest(c.bytes, kUrl); });
		EXPECT_EQ(message, c.expected);
		EXPECT_EQ(message.find("deadbeef"), string::npos);
	}
	auto corrupt = Compress(string(1000, 'a') + "{}");
	// Damages the end of the frame and leaves the header intact, so the size checks pass and the
	// failure comes from decompression itself.
	corrupt[corrupt.size() - 2] ^= 0x5a;
	auto message = ErrorOf([&] { DecodeManifest(corrupt, kUrl); });
	// Only the start is compared, because the rest is zstd's own wording.
	EXPECT_EQ(message.rfind("Brevora manifest " + shown + " zstd decode failed: ", 0), 0u) << message;

	// A count given as a string is an error both in a file entry and at the root, unlike a
	// fractional one.
	EXPECT_NE(ErrorOf([&] { DecodeManifest(Compress(R"({"data_files": [{"path": "a", "size_bytes": "12"}]})"), kUrl); })
	              .find("type must be number"),
	          string::npos);
	EXPECT_NE(ErrorOf([&] { DecodeManifest(Compress(R"({"snapshot_id": "7"})"), kUrl); }).find("type must be number"),
	          string::npos);
}

TEST(BrevoraManifestReader, AcceptsAFrameDeclaringExactlyTheCap) {
	// The counterpart of the refused 268435457: one byte less passes. The blocks must really fill
	// the declared size, as a shorter frame would fail, so this test allocates 256 MiB.
	auto text = DecodeZstdManifest(RleFrame(BREVORA_MANIFEST_SIZE_CAP, BREVORA_MANIFEST_SIZE_CAP), kUrl);
	EXPECT_EQ(text.size(), BREVORA_MANIFEST_SIZE_CAP);
	EXPECT_EQ(text.back(), 'x');
}

} // namespace
} // namespace duckdb
