//===----------------------------------------------------------------------===//
// BrevoraDecodedText: a copy of a text with every escape written in it read ("%XX", JSON's "\u00XX"
// and "\n", HTML's "&#NN;" and named entities), over and over until none is left, so that a value
// escaped twice ("%255F" for "_") or in two layers (a JSON escape of a percent sign) reads as
// itself. Each byte of the copy remembers the span of the original text it stands for, so that what
// is found in the copy can be hidden in the original. The copy is for finding things only: it reads
// more escapes than any one format has ("\\n" becomes a line break), which can only make it find more.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraDecodedText {
public:
	//! Reads the whole text once, left to right; linear in its length whatever the depth of escaping.
	explicit BrevoraDecodedText(const string &original);

	//! The decoded bytes.
	const string &Text() const {
		return text;
	}
	//! Whether any escape was read (otherwise the copy equals the original).
	bool Changed() const {
		return text.size() != original_size;
	}
	//! Where a boundary between bytes of the copy lies in the original: the copy's bytes
	//! [begin, end) stand for the original's [OriginalOffset(begin), OriginalOffset(end)).
	idx_t OriginalOffset(idx_t pos) const;

	//! The byte written at `pos` as one escape ("%XX", a JSON escape, an HTML entity) and where the
	//! escape ends; false when none starts there.
	static bool ReadEscape(const string &text, idx_t pos, unsigned char &byte, idx_t &next);
	//! The end of the run of white space (space, tab, CR, LF; plain or escaped) starting at `pos`.
	static idx_t SkipSpace(const string &text, idx_t pos);
	static bool IsSpace(unsigned char c) {
		return c == ' ' || c == '\t' || c == '\r' || c == '\n';
	}

private:
	//! Reads an escape that ends at the last byte of the copy into that one byte; `read` is how far
	//! the original has been read.
	bool FoldEscapeAtEnd(const string &original, idx_t read);
	//! Whether the copy's byte `index` is a backslash written as such in the original right after a
	//! decoded byte, where it starts an escape of its own.
	bool StartsEscapeOfItsOwn(const string &original, idx_t read, idx_t index) const;

	string text;
	//! For each byte of the copy, where its span of the original begins (spans follow each other).
	vector<idx_t> begins;
	idx_t original_size;
};

} // namespace duckdb
