#include "client/brevora_sent_tokens.hpp"

#include "client/brevora_secret_buffer.hpp"
#include "duckdb/common/mutex.hpp"

#include <cstring>
#include <deque>

namespace duckdb {

namespace {

mutex &TokensLock() {
	static mutex lock;
	return lock;
}

std::deque<SecretBuffer> &Tokens() {
	static std::deque<SecretBuffer> tokens;
	return tokens;
}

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

unsigned char LowerByte(unsigned char c) {
	return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool IsSpaceByte(unsigned char c) {
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

//! One character of the text as a reader of it would take it: a byte, possibly written as an escape.
struct TextUnit {
	unsigned char byte;
	idx_t next;
};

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

bool ReadEntity(const string &text, idx_t pos, TextUnit &unit) {
	if (pos + 1 < text.size() && text[pos + 1] == '#') {
		bool hex = pos + 2 < text.size() && (text[pos + 2] == 'x' || text[pos + 2] == 'X');
		idx_t digits = pos + (hex ? 3 : 2);
		idx_t end;
		int64_t value = ReadNumber(text, digits, 1, 8, hex ? 16 : 10, end);
		if (value < 0 || value >= 0x80 || end >= text.size() || text[end] != ';') {
			return false;
		}
		unit = {static_cast<unsigned char>(value), end + 1};
		return true;
	}
	for (auto &entity : NAMED_ENTITIES) {
		idx_t length = strlen(entity.name);
		if (pos + 1 + length < text.size() && text.compare(pos + 1, length, entity.name) == 0 &&
		    text[pos + 1 + length] == ';') {
			unit = {entity.byte, pos + 2 + length};
			return true;
		}
	}
	return false;
}

//! The character written at `pos` as an escape ("%XX", a JSON escape, an HTML entity); false when
//! none starts there.
bool ReadEscape(const string &text, idx_t pos, TextUnit &unit) {
	char c = text[pos];
	if (c == '%' && pos + 2 < text.size()) {
		int high = HexDigit(text[pos + 1]);
		int low = HexDigit(text[pos + 2]);
		if (high >= 0 && low >= 0) {
			unit = {static_cast<unsigned char>(high * 16 + low), pos + 3};
			return true;
		}
		return false;
	}
	if (c == '&') {
		return ReadEntity(text, pos, unit);
	}
	if (c != '\\' || pos + 1 >= text.size()) {
		return false;
	}
	switch (text[pos + 1]) {
	case '/':
	case '"':
	case '\\':
		unit = {static_cast<unsigned char>(text[pos + 1]), pos + 2};
		return true;
	case 'n':
		unit = {'\n', pos + 2};
		return true;
	case 'r':
		unit = {'\r', pos + 2};
		return true;
	case 't':
		unit = {'\t', pos + 2};
		return true;
	case 'u': {
		idx_t end;
		int64_t value = ReadNumber(text, pos + 2, 4, 4, 16, end);
		if (value < 0 || value >= 0x80) {
			return false;
		}
		unit = {static_cast<unsigned char>(value), end};
		return true;
	}
	default:
		return false;
	}
}

bool SameByte(unsigned char written, char wanted) {
	return LowerByte(written) == LowerByte(static_cast<unsigned char>(wanted));
}

//! Where `wanted` ends when the text writes it at `pos`, in its plain form or any escape; 0 when not.
idx_t MatchCharacter(const string &text, idx_t pos, char wanted) {
	if (pos >= text.size()) {
		return 0;
	}
	TextUnit unit;
	if (ReadEscape(text, pos, unit) && SameByte(unit.byte, wanted)) {
		return unit.next;
	}
	// An escape's first character may also stand for itself when the token holds it literally.
	return SameByte(static_cast<unsigned char>(text[pos]), wanted) ? pos + 1 : 0;
}

//! The end of the white space (plain or escaped) written at `pos`; `pos` when there is none.
idx_t SkipSpace(const string &text, idx_t pos) {
	while (pos < text.size()) {
		if (IsSpaceByte(static_cast<unsigned char>(text[pos]))) {
			pos++;
			continue;
		}
		TextUnit unit;
		if (ReadEscape(text, pos, unit) && IsSpaceByte(unit.byte)) {
			pos = unit.next;
			continue;
		}
		break;
	}
	return pos;
}

//! The end of the token's written form starting at `pos`, or 0 when it does not start there. The
//! form ignores case and may break between any two characters with white space or its escapes
//! (a wrapped line, a JSON "\n"), so a token quoted in pieces is still found whole. With `cut_end`
//! a beginning of the token that runs into the end of the text counts too.
idx_t MatchAt(const string &text, idx_t pos, const char *token, idx_t size, bool cut_end) {
	idx_t cursor = pos;
	for (idx_t i = 0; i < size; i++) {
		idx_t next = MatchCharacter(text, cursor, token[i]);
		if (next == 0 && i > 0) {
			next = MatchCharacter(text, SkipSpace(text, cursor), token[i]);
		}
		if (next == 0) {
			// A text cut short inside the token still hides what it shows of it.
			bool at_cut = cut_end && i >= BrevoraSentTokens::MIN_CUT_PREFIX && SkipSpace(text, cursor) >= text.size();
			return at_cut ? cursor : 0;
		}
		cursor = next;
	}
	return cursor;
}

} // namespace

void BrevoraSentTokens::Remember(const char *data, idx_t size) {
	if (size < MIN_LENGTH) {
		return;
	}
	lock_guard<mutex> guard(TokensLock());
	auto &tokens = Tokens();
	for (auto &token : tokens) {
		if (token.Equals(data, size)) {
			return;
		}
	}
	tokens.emplace_back(data, size);
	if (tokens.size() > MAX_TOKENS) {
		tokens.pop_front();
	}
}

string BrevoraSentTokens::Redact(const string &text, bool cut_end) {
	lock_guard<mutex> guard(TokensLock());
	string result = text;
	for (auto &token : Tokens()) {
		result = RedactToken(result, token.Data(), token.Size(), cut_end);
	}
	return result;
}

string BrevoraSentTokens::RedactToken(const string &text, const char *token, idx_t size, bool cut_end) {
	if (size == 0) {
		return text;
	}
	string result;
	idx_t copied = 0;
	idx_t pos = 0;
	while (pos < text.size()) {
		char c = text[pos];
		bool may_start = SameByte(static_cast<unsigned char>(c), token[0]) || c == '%' || c == '\\' || c == '&';
		idx_t end = may_start ? MatchAt(text, pos, token, size, cut_end) : 0;
		if (end == 0) {
			pos++;
			continue;
		}
		result.append(text, copied, pos - copied);
		result += "REDACTED";
		copied = end;
		pos = end;
	}
	if (copied == 0) {
		return text;
	}
	result.append(text, copied, string::npos);
	return result;
}

} // namespace duckdb
