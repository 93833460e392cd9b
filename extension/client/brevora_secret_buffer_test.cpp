/*
 * Exercises the zeroing byte buffer on its own, then the conversion of timeout text to
 * milliseconds. The buffer cases go through construction, moves, copying, comparison and wiping,
 * and mostly read the contents back through ToString. The timeout cases call two static credential
 * helpers directly, so no secret or database connection is needed.
 */
#include "client/brevora_credentials.hpp"
#include "client/brevora_secret_buffer.hpp"

#include <gtest/gtest.h>

namespace duckdb {

TEST(SecretBuffer, EmptyAllocatesNothing) {
	SecretBuffer empty;
	EXPECT_EQ(empty.Data(), nullptr);
	EXPECT_EQ(empty.Size(), 0u);
	SecretBuffer from_empty_text {string()};
	EXPECT_EQ(from_empty_text.Data(), nullptr);
	SecretBuffer from_empty_value {Value("")};
	EXPECT_EQ(from_empty_value.Data(), nullptr);
}

TEST(SecretBuffer, TakingOverTextWipesTheSource) {
	string text = "tok-buffer-source-91c2";
	SecretBuffer buffer(std::move(text));
	EXPECT_TRUE(text.empty());
	EXPECT_EQ(buffer.ToString(), "tok-buffer-source-91c2");
}

TEST(SecretBuffer, MovesLeaveTheSourceEmpty) {
	SecretBuffer a(string("tok-move-a"));
	SecretBuffer b(std::move(a));
	EXPECT_TRUE(a.Empty());
	EXPECT_EQ(a.Data(), nullptr);
	EXPECT_EQ(b.ToString(), "tok-move-a");

	SecretBuffer c(string("tok-move-c"));
	c = std::move(b);
	EXPECT_TRUE(b.Empty());
	EXPECT_EQ(c.ToString(), "tok-move-a");

	// Moving an object onto itself: the address check in operator= has to skip Clear here, or the
	// bytes would be wiped before they could be taken over.
	auto &alias = c;
	c = std::move(alias);
	EXPECT_EQ(c.ToString(), "tok-move-a");
}

TEST(SecretBuffer, CopyIsIndependent) {
	SecretBuffer original(string("tok-copy"));
	auto copy = original.Copy();
	original.Clear();
	EXPECT_TRUE(original.Empty());
	EXPECT_EQ(copy.ToString(), "tok-copy");
}

TEST(SecretBuffer, EqualityComparesLengthAndEveryByte) {
	struct Case {
		string a, b;
		bool equal;
	} cases[] = {{"", "", true},          {"abc", "abc", true},   {"abc", "abd", false},
	             {"abc", "abcd", false},  {"xbc", "abc", false},  {string("a\0b", 3), string("a\0c", 3), false}};
	// Lengths are passed explicitly, so the pair with an embedded NUL is compared up to index 2,
	// past the point where a C-string comparison would stop.
	for (auto &c : cases) {
		SecretBuffer a(c.a.data(), c.a.size());
		SecretBuffer b(c.b.data(), c.b.size());
		EXPECT_EQ(a.Equals(b), c.equal) << c.a << " vs " << c.b;
		EXPECT_EQ(b.Equals(a), c.equal) << c.a << " vs " << c.b;
	}
}

TEST(SecretBuffer, WipeZeroesEveryByte) {
	char block[32];
	memset(block, 'x', sizeof(block));
	SecretBuffer::Wipe(block, sizeof(block));
	for (auto c : block) {
		EXPECT_EQ(c, 0);
	}
	string text = "tok-wipe-me";
	auto data = &text[0];
	auto size = text.size();
	SecretBuffer::WipeString(text);
	EXPECT_TRUE(text.empty());
	for (idx_t i = 0; i < size; i++) {
		EXPECT_EQ(data[i], 0);
	}
}

TEST(CredentialsTimeout, StoredTextBecomesMilliseconds) {
	// Leading blanks, a plus sign and a trailing unit are tolerated, so "250ms" gives 250.
	// 2147483647 is the largest int32_t and passes; one more no longer fits and gives 300000, as
	// does text without a number.
	struct Case {
		string text;
		int32_t expected;
	} cases[] = {
	    {"5000", 5000},          {"  42", 42},             {"+7", 7},              {"250ms", 250},
	    {"abc", 300000},         {"", 300000},             {"99999999999", 300000}, {"2147483647", 2147483647},
	    {"2147483648", 300000},  {"-2147483649", 300000},
	    // A non-positive limit would mean "no limit" to the transfer library: the default applies.
	    {"0", 300000},           {"-1", 300000},           {"-5000", 300000},
	};
	for (auto &c : cases) {
		EXPECT_EQ(BrevoraCredentials::ParseTimeoutMs(c.text), c.expected) << "'" << c.text << "'";
	}
	EXPECT_EQ(BrevoraCredentials::EffectiveTimeoutMs(0), 300000);
	EXPECT_EQ(BrevoraCredentials::EffectiveTimeoutMs(-10), 300000);
	EXPECT_EQ(BrevoraCredentials::EffectiveTimeoutMs(1), 1);
}

} // namespace duckdb
