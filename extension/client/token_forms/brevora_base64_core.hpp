//===----------------------------------------------------------------------===//
// BrevoraBase64Core: finds a value written base64-encoded inside a text, alone or as part of a
// longer encoded text ("user:<token>" of a Basic header). Where the value starts within a group of
// three bytes decides its encoding, so each of the three alignments has its own core: the run of
// encoded characters that the value's bytes alone decide (the characters at its edges share bits
// with the bytes around it). A core is matched case-sensitively, in the standard or the URL-safe
// alphabet, and may be broken by white space (a wrapped line). The core is computed character by
// character from the value and never kept, so no encoded copy of a secret lingers in memory.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

//! The 6-bit value of each character of either alphabet, -1 for any other byte.
struct BrevoraBase64Digits {
	int8_t value[256];

	static constexpr BrevoraBase64Digits Make() {
		BrevoraBase64Digits table {};
		for (int c = 0; c < 256; c++) {
			table.value[c] = c >= 'A' && c <= 'Z'   ? static_cast<int8_t>(c - 'A')
			                 : c >= 'a' && c <= 'z' ? static_cast<int8_t>(c - 'a' + 26)
			                 : c >= '0' && c <= '9' ? static_cast<int8_t>(c - '0' + 52)
			                 : c == '+' || c == '-' ? 62
			                 : c == '/' || c == '_' ? 63
			                                        : -1;
		}
		return table;
	}
};

class BrevoraBase64Core {
public:
	static constexpr idx_t ALIGNMENTS = 3;

	//! The number of characters of the core of a value of `size` bytes starting `alignment` bytes
	//! into a group of three.
	static idx_t Length(idx_t size, idx_t alignment);
	//! The 6-bit value of the core's character `index`.
	static uint8_t Digit(const char *value, idx_t size, idx_t alignment, idx_t index);
	//! The 6-bit value a character of either alphabet stands for, or -1. Looked up for every byte of
	//! every body with every token, so it is a table read inline.
	static int DigitOf(char c) {
		static constexpr BrevoraBase64Digits DIGITS = BrevoraBase64Digits::Make();
		return DIGITS.value[static_cast<unsigned char>(c)];
	}
	//! Where the core ends when it is written at `pos` (white space allowed between characters), or
	//! 0. With `cut_end`, a beginning of at least `min_cut_prefix` characters that runs into the end
	//! of the text counts too.
	static idx_t MatchAt(const string &text, idx_t pos, const char *value, idx_t size, idx_t alignment, bool cut_end,
	                     idx_t min_cut_prefix);
};

} // namespace duckdb
