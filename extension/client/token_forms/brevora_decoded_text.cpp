#include "client/token_forms/brevora_decoded_text.hpp"

#include <cstring>

namespace duckdb {

namespace {

int HexDigit(char c) {
	if (c >= '0' && c <= '9') {
		return c - '0';
	}
	if (c >= 'a' && c <= 'f') {
		return c - 'a' + 10;
	}
	if (c >= 'A' && c <= 'F') {
		return c - 'A' + 10;
	}
	return -1;
}

//! The number written at `pos` with between `min_digits` and `max_digits` digits of `base`, or -1.
int64_t ReadNumber(const string &text, idx_t pos, idx_t min_digits, idx_t max_digits, int base, idx_t &end) {
	int64_t value = 0;
	idx_t count = 0;
	while (count < max_digits && pos + count < text.size()) {
		int digit = HexDigit(text[pos + count]);
		if (digit < 0 || digit >= base) {
			break;
		}
		value = value * base + digit;
		count++;
	}
	if (count < min_digits) {
		return -1;
	}
	end = pos + count;
	return value;
}

//! HTML's names for the characters a token or a line break can hold (names are case-sensitive).
const struct {
	const char *name;
	unsigned char byte;
} NAMED_ENTITIES[] = {
    {"amp", '&'},     {"lt", '<'},      {"gt", '>'},      {"quot", '"'},    {"QUOT", '"'},    {"apos", '\''},
    {"AMP", '&'},     {"Tab", '\t'},    {"NewLine", '\n'}, {"period", '.'}, {"lowbar", '_'},  {"UnderBar", '_'},
    {"plus", '+'},    {"equals", '='},  {"sol", '/'},     {"colon", ':'},   {"semi", ';'},    {"comma", ','},
    {"excl", '!'},    {"num", '#'},     {"dollar", '$'},  {"percnt", '%'},  {"lpar", '('},    {"rpar", ')'},
    {"ast", '*'},     {"midast", '*'},  {"quest", '?'},   {"commat", '@'},  {"lsqb", '['},    {"lbrack", '['},
    {"rsqb", ']'},    {"rbrack", ']'},  {"bsol", '\\'},   {"Hat", '^'},     {"grave", '`'},   {"lcub", '{'},
    {"lbrace", '{'},  {"rcub", '}'},    {"rbrace", '}'},  {"verbar", '|'},  {"vert", '|'},    {"VerticalLine", '|'},
};

//! The longest escape any reader here takes: "&VerticalLine;", or "&#x" with eight digits and ";".
constexpr idx_t LONGEST_ENTITY = 14;

bool ReadEntity(const string &text, idx_t pos, unsigned char &byte, idx_t &next) {
	if (pos + 1 < text.size() && text[pos + 1] == '#') {
		bool hex = pos + 2 < text.size() && (text[pos + 2] == 'x' || text[pos + 2] == 'X');
		idx_t digits = pos + (hex ? 3 : 2);
		idx_t end;
		int64_t value = ReadNumber(text, digits, 1, 8, hex ? 16 : 10, end);
		if (value < 0 || value >= 0x80 || end >= text.size() || text[end] != ';') {
			return false;
		}
		byte = static_cast<unsigned char>(value);
		next = end + 1;
		return true;
	}
	if (pos + 1 >= text.size() || !isalpha(static_cast<unsigned char>(text[pos + 1]))) {
		return false;
	}
	for (auto &entity : NAMED_ENTITIES) {
		if (entity.name[0] != text[pos + 1]) {
			continue;
		}
		idx_t length = strlen(entity.name);
		if (pos + 1 + length < text.size() && text.compare(pos + 1, length, entity.name) == 0 &&
		    text[pos + 1 + length] == ';') {
			byte = entity.byte;
			next = pos + 2 + length;
			return true;
		}
	}
	return false;
}

} // namespace

bool BrevoraDecodedText::ReadEscape(const string &text, idx_t pos, unsigned char &byte, idx_t &next) {
	char c = text[pos];
	if (c == '%' && pos + 2 < text.size()) {
		int high = HexDigit(text[pos + 1]);
		int low = HexDigit(text[pos + 2]);
		if (high < 0 || low < 0) {
			return false;
		}
		byte = static_cast<unsigned char>(high * 16 + low);
		next = pos + 3;
		return true;
	}
	if (c == '&') {
		return ReadEntity(text, pos, byte, next);
	}
	if (c != '\\' || pos + 1 >= text.size()) {
		return false;
	}
	next = pos + 2;
	switch (text[pos + 1]) {
	case '/':
	case '"':
	case '\\':
		byte = static_cast<unsigned char>(text[pos + 1]);
		return true;
	case 'n':
		byte = '\n';
		return true;
	case 'r':
		byte = '\r';
		return true;
	case 't':
		byte = '\t';
		return true;
	case 'u': {
		int64_t value = ReadNumber(text, pos + 2, 4, 4, 16, next);
		if (value < 0 || value >= 0x80) {
			return false;
		}
		byte = static_cast<unsigned char>(value);
		return true;
	}
	default:
		return false;
	}
}

idx_t BrevoraDecodedText::SkipSpace(const string &text, idx_t pos) {
	while (pos < text.size()) {
		if (IsSpace(static_cast<unsigned char>(text[pos]))) {
			pos++;
			continue;
		}
		unsigned char byte;
		idx_t next;
		if (ReadEscape(text, pos, byte, next) && IsSpace(byte)) {
			pos = next;
			continue;
		}
		break;
	}
	return pos;
}

BrevoraDecodedText::BrevoraDecodedText(const string &original) : original_size(original.size()) {
	if (original.find_first_of("%&\\") == string::npos) {
		// Most bodies hold no escape at all: the copy is the text, byte for byte.
		text = original;
		return;
	}
	text.reserve(original.size());
	begins.reserve(original.size());
	for (idx_t pos = 0; pos < original.size(); pos++) {
		text.push_back(original[pos]);
		begins.push_back(pos);
		// A byte an escape stands for may itself end an escape written around it ("%25" + "41"), so
		// folding goes on until the end of the copy is plain: that is reading to a fixed point,
		// and each fold shortens the copy, so the whole stays linear.
		while (FoldEscapeAtEnd(original, pos + 1)) {
		}
	}
}

bool BrevoraDecodedText::StartsEscapeOfItsOwn(const string &original, idx_t read, idx_t index) const {
	// Only a backslash both ends one escape (JSON's "\\") and starts another. Read level by level, a
	// backslash written in the text that starts an escape belongs to that escape, not to one that a
	// decoded backslash before it would complete: "\u005C\u006E" is a backslash and an "n" first.
	idx_t begin = begins[index];
	idx_t end = index + 1 < begins.size() ? begins[index + 1] : read;
	bool written = end - begin == 1;
	bool after_decoded = index > 0 && begin - begins[index - 1] > 1;
	unsigned char byte;
	idx_t next;
	return written && after_decoded && ReadEscape(original, begin, byte, next);
}

bool BrevoraDecodedText::FoldEscapeAtEnd(const string &original, idx_t read) {
	idx_t size = text.size();
	if (size < 2) {
		return false;
	}
	idx_t candidates[3];
	idx_t count = 0;
	char last = text[size - 1];
	if (last == ';') {
		// An entity has no '&' inside: only the nearest one can start it.
		for (idx_t back = 2; back <= LONGEST_ENTITY && back <= size; back++) {
			if (text[size - back] == '&') {
				candidates[count++] = size - back;
				break;
			}
		}
	} else if (HexDigit(last) >= 0) {
		if (size >= 3 && text[size - 3] == '%') {
			candidates[count++] = size - 3;
		}
		if (size >= 6 && text[size - 6] == '\\') {
			candidates[count++] = size - 6;
		}
	}
	if (text[size - 2] == '\\' && !StartsEscapeOfItsOwn(original, read, size - 1)) {
		candidates[count++] = size - 2;
	}
	for (idx_t i = 0; i < count; i++) {
		unsigned char byte;
		idx_t next;
		if (ReadEscape(text, candidates[i], byte, next) && next == size) {
			text.resize(candidates[i]);
			text.push_back(static_cast<char>(byte));
			begins.resize(candidates[i] + 1);
			return true;
		}
	}
	return false;
}

idx_t BrevoraDecodedText::OriginalOffset(idx_t pos) const {
	if (!Changed()) {
		return pos;
	}
	return pos < begins.size() ? begins[pos] : original_size;
}

} // namespace duckdb
