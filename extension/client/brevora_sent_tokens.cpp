#include "client/brevora_sent_tokens.hpp"

#include "client/brevora_secret_buffer.hpp"
#include "duckdb/common/mutex.hpp"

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

//! The byte written at `pos` in any of the accepted forms, and the position after it; false at
//! the end of the text or a broken escape.
bool ReadByte(const string &text, idx_t pos, unsigned char &byte, idx_t &next) {
	if (pos >= text.size()) {
		return false;
	}
	char c = text[pos];
	if (c == '%' && pos + 2 < text.size()) {
		int high = HexDigit(text[pos + 1]);
		int low = HexDigit(text[pos + 2]);
		if (high >= 0 && low >= 0) {
			byte = static_cast<unsigned char>(high * 16 + low);
			next = pos + 3;
			return true;
		}
	}
	if (c == '\\' && pos + 1 < text.size()) {
		char e = text[pos + 1];
		if (e == '/' || e == '"' || e == '\\') {
			byte = static_cast<unsigned char>(e);
			next = pos + 2;
			return true;
		}
		if (e == 'u' && pos + 5 < text.size()) {
			int value = 0;
			for (idx_t i = 2; i < 6; i++) {
				int digit = HexDigit(text[pos + i]);
				if (digit < 0) {
					value = -1;
					break;
				}
				value = value * 16 + digit;
			}
			if (value >= 0 && value < 0x80) {
				byte = static_cast<unsigned char>(value);
				next = pos + 6;
				return true;
			}
		}
	}
	byte = static_cast<unsigned char>(c);
	next = pos + 1;
	return true;
}

//! The end of the token's written form starting at `pos`, or 0 when it does not start there.
idx_t MatchAt(const string &text, idx_t pos, const char *token, idx_t size) {
	idx_t cursor = pos;
	for (idx_t i = 0; i < size; i++) {
		unsigned char byte;
		idx_t next;
		if (!ReadByte(text, cursor, byte, next)) {
			return 0;
		}
		if (byte != static_cast<unsigned char>(token[i])) {
			// The escape may stand for itself when the token holds '%' or '\' literally.
			if (static_cast<unsigned char>(text[cursor]) != static_cast<unsigned char>(token[i])) {
				return 0;
			}
			next = cursor + 1;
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

string BrevoraSentTokens::Redact(const string &text) {
	lock_guard<mutex> guard(TokensLock());
	string result = text;
	for (auto &token : Tokens()) {
		result = RedactToken(result, token.Data(), token.Size());
	}
	return result;
}

string BrevoraSentTokens::RedactToken(const string &text, const char *token, idx_t size) {
	if (size == 0) {
		return text;
	}
	string result;
	idx_t copied = 0;
	idx_t pos = 0;
	while (pos < text.size()) {
		char c = text[pos];
		idx_t end = (c == token[0] || c == '%' || c == '\\') ? MatchAt(text, pos, token, size) : 0;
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
