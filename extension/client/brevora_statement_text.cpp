/*
 * Scans SQL text by byte offset, with no state kept between calls. StripStatementTail alternates
 * between skipping blanks and comments and stepping over one token, and remembers where the last
 * token other than ';' ended. SqlTokenEnd picks the quoting rule from the first characters and
 * hands strings and dollar quotes to the helpers, so their contents are never scanned as tokens or
 * comments.
 */
#include "client/brevora_statement_text.hpp"

namespace duckdb {

namespace {

bool IsBlank(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsWordByte(char c) {
	// Bytes from 0x80 up count as word bytes, which keeps multi-byte UTF-8 letters inside one
	// word.
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
	       static_cast<unsigned char>(c) >= 0x80;
}

// Digits and '$' are excluded, so the "$1" of a parameter does not open a dollar quote.
bool IsTagStart(char c) {
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

//! After the opening quote at `pos`: the position after the closing one. A doubled quote stands
//! for itself; with `backslash`, a backslash escapes the next character (E'...' strings).
size_t QuotedEnd(const std::string &text, size_t pos, char quote, bool backslash) {
	size_t i = pos + 1;
	while (i < text.size()) {
		char c = text[i];
		if (backslash && c == '\\') {
			// This may step past the end after a final backslash; the loop then stops and the text
			// size is returned.
			i += 2;
			continue;
		}
		if (c == quote) {
			if (i + 1 < text.size() && text[i + 1] == quote) {
				i += 2;
				continue;
			}
			return i + 1;
		}
		i++;
	}
	return text.size();
}

//! `$tag$ ... $tag$` (the tag may be empty); 0 when `pos` does not open one.
size_t DollarQuotedEnd(const std::string &text, size_t pos) {
	size_t i = pos + 1;
	if (i < text.size() && IsTagStart(text[i])) {
		while (i < text.size() && IsWordByte(text[i]) && text[i] != '$') {
			i++;
		}
	}
	if (i >= text.size() || text[i] != '$') {
		// 0 is free to mean "no quote", because a real end lies at least two past `pos`.
		return 0;
	}
	// The tag keeps both dollar signs, so inside $tag$ a lone '$' or a "$$" does not close the
	// text.
	auto tag = text.substr(pos, i + 1 - pos);
	auto close = text.find(tag, i + 1);
	return close == std::string::npos ? text.size() : close + tag.size();
}

} // namespace

size_t SkipBlanksAndComments(const std::string &text, size_t pos) {
	while (pos < text.size()) {
		if (IsBlank(text[pos])) {
			pos++;
		} else if (text.compare(pos, 2, "--") == 0) {
			auto line_end = text.find('\n', pos);
			pos = line_end == std::string::npos ? text.size() : line_end + 1;
		} else if (text.compare(pos, 2, "/*") == 0) {
			size_t depth = 1;
			pos += 2;
			while (pos < text.size() && depth > 0) {
				if (text.compare(pos, 2, "/*") == 0) {
					depth++;
					pos += 2;
				} else if (text.compare(pos, 2, "*/") == 0) {
					depth--;
					pos += 2;
				} else {
					pos++;
				}
			}
		} else {
			break;
		}
	}
	return pos;
}

size_t SqlTokenEnd(const std::string &text, size_t pos) {
	if (pos >= text.size()) {
		return text.size();
	}
	char c = text[pos];
	if (c == '\'') {
		return QuotedEnd(text, pos, '\'', false);
	}
	if (c == '"') {
		return QuotedEnd(text, pos, '"', false);
	}
	if (c == '$') {
		auto end = DollarQuotedEnd(text, pos);
		if (end != 0) {
			return end;
		}
	}
	// This must precede the word branch, which would read E'a\';b' without escapes and end the
	// string at the escaped quote.
	if ((c == 'e' || c == 'E') && pos + 1 < text.size() && text[pos + 1] == '\'') {
		return QuotedEnd(text, pos + 1, '\'', true);
	}
	if (IsWordByte(c)) {
		size_t end = pos + 1;
		while (end < text.size() && IsWordByte(text[end])) {
			end++;
		}
		// A prefixed string (X'..', B'..', N'..') is one token with its prefix.
		if (end == pos + 1 && end < text.size() && text[end] == '\'') {
			return QuotedEnd(text, end, '\'', false);
		}
		return end;
	}
	return pos + 1;
}

std::string StripStatementTail(const std::string &text) {
	size_t last_end = 0;
	size_t pos = SkipBlanksAndComments(text, 0);
	while (pos < text.size()) {
		if (text[pos] == ';') {
			// `last_end` stays put here, so trailing semicolons drop off, while a later token
			// moves it past them: "SELECT 1; SELECT 2;" keeps its first ';'.
			pos++;
		} else {
			last_end = SqlTokenEnd(text, pos);
			pos = last_end;
		}
		pos = SkipBlanksAndComments(text, pos);
	}
	return text.substr(0, last_end);
}

} // namespace duckdb
