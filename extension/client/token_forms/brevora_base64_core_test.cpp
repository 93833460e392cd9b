#include "client/token_forms/brevora_base64_core.hpp"

#include "duckdb/common/types/blob.hpp"

#include <gtest/gtest.h>
#include <random>

namespace duckdb {
namespace {

string Encode(const string &bytes) {
	return Blob::ToBase64(string_t(bytes));
}

string Core(const string &value, idx_t alignment) {
	const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	string core;
	for (idx_t i = 0; i < BrevoraBase64Core::Length(value.size(), alignment); i++) {
		core += alphabet[BrevoraBase64Core::Digit(value.data(), value.size(), alignment, i)];
	}
	return core;
}

// The core of each alignment is what the engine's own encoder writes for the value wherever the
// bytes before it put it, and the characters around it are exactly the ones the bytes beside share.
TEST(Base64Core, TheCoreIsWhatAnEncoderWritesForTheValueAtEachAlignment) {
	std::mt19937 random(44);
	for (idx_t size : {8, 9, 10, 11, 40}) {
		for (int round = 0; round < 20; round++) {
			string value, before, after;
			for (idx_t i = 0; i < size; i++) {
				value += static_cast<char>(random() % 256);
			}
			for (idx_t i = 0, n = random() % 7; i < n; i++) {
				before += static_cast<char>(random() % 256);
			}
			for (idx_t i = 0, n = random() % 4; i < n; i++) {
				after += static_cast<char>(random() % 256);
			}
			idx_t alignment = before.size() % 3;
			auto encoded = Encode(before + value + after);
			auto core = Core(value, alignment);
			EXPECT_EQ(core.size(), (8 * (alignment + size)) / 6 - (8 * alignment + 5) / 6);
			idx_t at = (before.size() / 3) * 4 + (8 * alignment + 5) / 6;
			EXPECT_EQ(encoded.substr(at, core.size()), core) << "size " << size << " alignment " << alignment;
			EXPECT_EQ(BrevoraBase64Core::MatchAt(encoded, at, value.data(), value.size(), alignment, false, 4),
			          at + core.size());
		}
	}
}

TEST(Base64Core, ACoreMatchesInEitherAlphabetAcrossLineBreaksAndNeverInAnotherCase) {
	// 0xFB 0xFF 0xBF encodes as "+/+/": both alphabets differ from each other in every character.
	const string value = "\xfb\xff\xbf\xfb\xff\xbf\x41\x42\x43";
	ASSERT_EQ(Core(value, 0), "+/+/+/+/QUJD");
	struct Case {
		string text;
		idx_t end;
	} cases[] = {
	    {"+/+/+/+/QUJD", 12},      {"-_-_-_-_QUJD", 12},     {"+/+/\r\n+/+/QUJD=", 14},
	    {"+/+/+/+/\\nQUJD", 14},   {"+/+/+/+/quJD", 0},      {"+/+/+/+/QUJ", 0},
	    {"+/+/+/+/QU-JD", 0},
	};
	for (auto &c : cases) {
		EXPECT_EQ(BrevoraBase64Core::MatchAt(c.text, 0, value.data(), value.size(), 0, false, 4), c.end) << c.text;
	}
	EXPECT_EQ(BrevoraBase64Core::MatchAt("+/+/+/", 0, value.data(), value.size(), 0, true, 4), 6u)
	    << "a text cut inside the core ends its match";
	EXPECT_EQ(BrevoraBase64Core::MatchAt("+/+", 0, value.data(), value.size(), 0, true, 4), 0u)
	    << "too short a beginning is not taken for the core";
}

} // namespace
} // namespace duckdb
