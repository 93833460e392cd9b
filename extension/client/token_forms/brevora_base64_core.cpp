/*
 * Compares text with the base64 digits of a value without decoding the text. `alignment` is the
 * number of bytes ahead of the value in its base64 group; digits that share bits with neighbouring
 * bytes are left out, and MatchAt checks the rest one by one.
 */
#include "client/token_forms/brevora_base64_core.hpp"

#include "client/token_forms/brevora_decoded_text.hpp"

namespace duckdb {

namespace {

//! The first character of the core: the first whose six bits all come from the value.
idx_t FirstCharacter(idx_t alignment) {
	return (8 * alignment + 5) / 6;
}

} // namespace

idx_t BrevoraBase64Core::Length(idx_t size, idx_t alignment) {
	// With size 3 and alignment 1, end is 32 / 6 = 5 and first is 2, leaving 3 digits.
	idx_t end = (8 * (alignment + size)) / 6;
	idx_t first = FirstCharacter(alignment);
	return end > first ? end - first : 0;
}

uint8_t BrevoraBase64Core::Digit(const char *value, idx_t size, idx_t alignment, idx_t index) {
	// `index` must be below Length, or the loop reads past the value. At alignment 1, index 0
	// starts at bit 12 - 8 = 4.
	idx_t first_bit = 6 * (FirstCharacter(alignment) + index) - 8 * alignment;
	uint8_t digit = 0;
	for (idx_t bit = first_bit; bit < first_bit + 6; bit++) {
		auto byte = static_cast<unsigned char>(value[bit / 8]);
		digit = static_cast<uint8_t>((digit << 1) | ((byte >> (7 - bit % 8)) & 1));
	}
	return digit;
}

idx_t BrevoraBase64Core::MatchAt(const string &text, idx_t pos, const char *value, idx_t size, idx_t alignment,
                                 bool cut_end, idx_t min_cut_prefix) {
	idx_t length = Length(size, alignment);
	if (length == 0) {
		return 0;
	}
	idx_t cursor = pos;
	for (idx_t i = 0; i < length; i++) {
		if (i > 0) {
			// Not done before the first digit, so a match starts exactly at `pos`.
			cursor = BrevoraDecodedText::SkipSpace(text, cursor);
		}
		if (cursor >= text.size() || DigitOf(text[cursor]) != Digit(value, size, alignment, i)) {
			// Text that runs out counts as a match only with `cut_end` and at least
			// `min_cut_prefix` digits matched; a wrong digit gives 0.
			bool at_cut = cut_end && i >= min_cut_prefix && cursor >= text.size();
			return at_cut ? cursor : 0;
		}
		cursor++;
	}
	return cursor;
}

} // namespace duckdb
