#include "client/brevora_sent_tokens.hpp"

#include "client/brevora_secret_buffer.hpp"
#include "client/token_forms/brevora_base64_core.hpp"
#include "client/token_forms/brevora_decoded_text.hpp"
#include "duckdb/common/mutex.hpp"

#include <algorithm>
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

unsigned char LowerByte(unsigned char c) {
	return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool SameByte(unsigned char written, char wanted) {
	return LowerByte(written) == LowerByte(static_cast<unsigned char>(wanted));
}

//! Where `wanted` ends when the text writes it at `pos`, in its plain form or any escape; 0 when not.
idx_t MatchCharacter(const string &text, idx_t pos, char wanted) {
	if (pos >= text.size()) {
		return 0;
	}
	unsigned char byte;
	idx_t next;
	if (BrevoraDecodedText::ReadEscape(text, pos, byte, next) && SameByte(byte, wanted)) {
		return next;
	}
	// An escape's first character may also stand for itself when the token holds it literally.
	return SameByte(static_cast<unsigned char>(text[pos]), wanted) ? pos + 1 : 0;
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
			next = MatchCharacter(text, BrevoraDecodedText::SkipSpace(text, cursor), token[i]);
		}
		if (next == 0) {
			// A text cut short inside the token still hides what it shows of it.
			bool at_cut = cut_end && i >= BrevoraSentTokens::MIN_CUT_PREFIX && BrevoraDecodedText::SkipSpace(text, cursor) >= text.size();
			return at_cut ? cursor : 0;
		}
		cursor = next;
	}
	return cursor;
}

struct Span {
	idx_t begin;
	idx_t end;
};

//! The spans of `text` that write the token: character by character in any of the forms MatchAt
//! reads, or base64-encoded at any alignment.
void FindToken(const string &text, const char *token, idx_t size, bool cut_end, vector<Span> &spans) {
	for (idx_t pos = 0; pos < text.size();) {
		char c = text[pos];
		bool may_start = SameByte(static_cast<unsigned char>(c), token[0]) || c == '%' || c == '\\' || c == '&';
		idx_t end = may_start ? MatchAt(text, pos, token, size, cut_end) : 0;
		if (end == 0) {
			pos++;
			continue;
		}
		spans.push_back({pos, end});
		pos = end;
	}
	// One pass looks for the cores of all three alignments: each pass over a large body costs.
	// Spans found here may overlap; they are merged when the text is rewritten.
	int first[BrevoraBase64Core::ALIGNMENTS];
	for (idx_t alignment = 0; alignment < BrevoraBase64Core::ALIGNMENTS; alignment++) {
		bool any = BrevoraBase64Core::Length(size, alignment) > 0;
		first[alignment] = any ? BrevoraBase64Core::Digit(token, size, alignment, 0) : -1;
	}
	for (idx_t pos = 0; pos < text.size(); pos++) {
		int digit = BrevoraBase64Core::DigitOf(text[pos]);
		for (idx_t alignment = 0; digit >= 0 && alignment < BrevoraBase64Core::ALIGNMENTS; alignment++) {
			if (digit != first[alignment]) {
				continue;
			}
			idx_t end = BrevoraBase64Core::MatchAt(text, pos, token, size, alignment, cut_end,
			                                       BrevoraSentTokens::MIN_CUT_PREFIX);
			if (end != 0) {
				spans.push_back({pos, end});
			}
		}
	}
}

//! The token's spans in the text, looked for in the text as written and in its decoded copy (which
//! sees through escaping of any depth), both as spans of the text as written.
void CollectSpans(const string &text, const BrevoraDecodedText &decoded, const char *token, idx_t size, bool cut_end,
                  vector<Span> &spans) {
	if (size == 0) {
		return;
	}
	// The text as written still matters: a token that holds '%' or a backslash
	// itself may be lost in the copy.
	FindToken(text, token, size, cut_end, spans);
	if (!decoded.Changed()) {
		return;
	}
	vector<Span> found;
	FindToken(decoded.Text(), token, size, cut_end, found);
	for (auto &span : found) {
		spans.push_back({decoded.OriginalOffset(span.begin), decoded.OriginalOffset(span.end)});
	}
}

//! The text with each span replaced by "REDACTED"; overlapping spans become one.
string ReplaceSpans(const string &text, vector<Span> &spans) {
	if (spans.empty()) {
		return text;
	}
	std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) {
		return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
	});
	string result;
	idx_t copied = 0;
	for (auto &span : spans) {
		if (span.begin < copied) {
			copied = MaxValue(copied, span.end);
			continue;
		}
		result.append(text, copied, span.begin - copied);
		result += "REDACTED";
		copied = span.end;
	}
	result.append(text, copied, string::npos);
	return result;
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
	auto &tokens = Tokens();
	if (tokens.empty() || text.empty()) {
		return text;
	}
	BrevoraDecodedText decoded(text);
	vector<Span> spans;
	for (auto &token : tokens) {
		CollectSpans(text, decoded, token.Data(), token.Size(), cut_end, spans);
	}
	return ReplaceSpans(text, spans);
}

string BrevoraSentTokens::RedactToken(const string &text, const char *token, idx_t size, bool cut_end) {
	BrevoraDecodedText decoded(text);
	vector<Span> spans;
	CollectSpans(text, decoded, token, size, cut_end, spans);
	return ReplaceSpans(text, spans);
}

} // namespace duckdb
