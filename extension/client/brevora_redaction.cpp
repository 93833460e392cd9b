#include "client/brevora_redaction.hpp"

#include "client/brevora_sent_tokens.hpp"
#include "duckdb/common/string_util.hpp"

#include <iostream>

namespace duckdb {

// Each rule is one left-to-right pass that copies the text and, where the rule matches, keeps the
// matched prefix and writes REDACTED in place of the value. The passes run one after the other,
// each over the previous pass's output, so the result is that of replacing every non-overlapping
// match of fifteen case-insensitive patterns in turn, without a backtracking regex engine (which
// recurses per character and overflows the stack on long bodies).

static const char *const REDACTED = "REDACTED";

static bool IsSpace(char c) {
	return c == ' ' || (c >= '\t' && c <= '\r');
}

static char LowerAscii(char c) {
	return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

//! Whether `word` (lower case) appears at `pos`, ignoring ASCII case.
static bool MatchesAt(const string &text, idx_t pos, const char *word, idx_t word_len) {
	if (pos + word_len > text.size()) {
		return false;
	}
	for (idx_t i = 0; i < word_len; i++) {
		if (LowerAscii(text[pos + i]) != word[i]) {
			return false;
		}
	}
	return true;
}

//! A match of one rule starting at some position: the kept prefix ends at `keep_end`, the
//! replaced value ends at `value_end`.
struct RedactionMatch {
	idx_t keep_end;
	idx_t value_end;
};

//! `[?&]NAME=` then the longest run without '&', white space or '"'.
static bool MatchParameter(const string &text, idx_t pos, const string &lower_name, RedactionMatch &match) {
	if (text[pos] != '?' && text[pos] != '&') {
		return false;
	}
	idx_t name_pos = pos + 1;
	if (!MatchesAt(text, name_pos, lower_name.c_str(), lower_name.size())) {
		return false;
	}
	idx_t equals_pos = name_pos + lower_name.size();
	if (equals_pos >= text.size() || text[equals_pos] != '=') {
		return false;
	}
	idx_t end = equals_pos + 1;
	while (end < text.size() && text[end] != '&' && text[end] != '"' && !IsSpace(text[end])) {
		end++;
	}
	match.keep_end = equals_pos + 1;
	match.value_end = end;
	return true;
}

static idx_t SkipSpaces(const string &text, idx_t pos) {
	while (pos < text.size() && IsSpace(text[pos])) {
		pos++;
	}
	return pos;
}

//! `Authorization:` spaces `Bearer` at least one space, then the longest run of non-space.
static bool MatchHeader(const string &text, idx_t pos, RedactionMatch &match) {
	static const char word[] = "authorization:";
	if (!MatchesAt(text, pos, word, sizeof(word) - 1)) {
		return false;
	}
	idx_t cursor = SkipSpaces(text, pos + sizeof(word) - 1);
	if (!MatchesAt(text, cursor, "bearer", 6)) {
		return false;
	}
	cursor += 6;
	idx_t value_start = SkipSpaces(text, cursor);
	if (value_start == cursor || value_start >= text.size()) {
		return false;
	}
	idx_t end = value_start;
	while (end < text.size() && !IsSpace(text[end])) {
		end++;
	}
	match.keep_end = value_start;
	match.value_end = end;
	return true;
}

//! `"Authorization":` spaces `"Bearer` at least one space, then the longest run without '"'.
static bool MatchJson(const string &text, idx_t pos, RedactionMatch &match) {
	static const char key[] = "\"authorization\":";
	if (!MatchesAt(text, pos, key, sizeof(key) - 1)) {
		return false;
	}
	idx_t cursor = SkipSpaces(text, pos + sizeof(key) - 1);
	if (!MatchesAt(text, cursor, "\"bearer", 7)) {
		return false;
	}
	cursor += 7;
	idx_t value_start = SkipSpaces(text, cursor);
	idx_t spaces = value_start - cursor;
	if (spaces == 0) {
		return false;
	}
	idx_t end = value_start;
	while (end < text.size() && text[end] != '"') {
		end++;
	}
	if (end == value_start) {
		// The value may be the last of two or more spaces: the space run gives one back.
		if (spaces < 2) {
			return false;
		}
		value_start--;
		end = value_start + 1;
	}
	match.keep_end = value_start;
	match.value_end = end;
	return true;
}

template <class MATCHER>
static string ApplyRule(const string &text, MATCHER matcher) {
	string result;
	idx_t copied = 0;
	idx_t pos = 0;
	RedactionMatch match;
	while (pos < text.size()) {
		if (!matcher(text, pos, match)) {
			pos++;
			continue;
		}
		if (result.empty()) {
			result.reserve(text.size() + 16);
		}
		result.append(text, copied, match.keep_end - copied);
		result.append(REDACTED);
		copied = match.value_end;
		pos = match.value_end;
	}
	if (copied == 0) {
		return text;
	}
	result.append(text, copied, string::npos);
	return result;
}

const vector<string> &BrevoraRedaction::SignedUrlParameters() {
	static const vector<string> names {"X-Amz-Signature", "X-Amz-Security-Token", "X-Amz-Credential", "sig", "se",
	                                   "sp", "sv", "skoid", "sktid", "skt", "ske", "X-Goog-Signature",
	                                   "X-Goog-Credential"};
	return names;
}

static const vector<string> &LowerParameterNames() {
	static const vector<string> lowered = [] {
		vector<string> result;
		for (auto &name : BrevoraRedaction::SignedUrlParameters()) {
			result.push_back(StringUtil::Lower(name));
		}
		return result;
	}();
	return lowered;
}

string BrevoraRedaction::RedactSecrets(const string &text) {
	string result = text;
	for (auto &name : LowerParameterNames()) {
		// Cheap pre-check: most texts hold none of the names.
		if (result.find('=') == string::npos) {
			break;
		}
		result = ApplyRule(result, [&name](const string &t, idx_t pos, RedactionMatch &m) {
			return MatchParameter(t, pos, name, m);
		});
	}
	result = ApplyRule(result, MatchHeader);
	result = ApplyRule(result, MatchJson);
	return BrevoraSentTokens::Redact(result);
}

void BrevoraRedaction::Warn(const string &text) {
	try {
		std::cerr << "[brevora] WARNING: " << RedactSecrets(text) << "\n";
	} catch (...) {
		// A warning never fails the statement that writes it.
	}
}

void BrevoraRedaction::RequireHttpsUrl(const string &url, const string &what, bool allow_http) {
	auto scheme = StringUtil::Lower(url.substr(0, 8));
	if (StringUtil::StartsWith(scheme, "https://")) {
		return;
	}
	if (allow_http && StringUtil::StartsWith(scheme, "http://")) {
		return;
	}
	throw InvalidInputException("Brevora refusing non-https %s: %s", what, RedactSecrets(url));
}

} // namespace duckdb
