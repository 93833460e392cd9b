#include "cache/brevora_statement_text.hpp"

namespace duckdb {

namespace {

bool IsSpace(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The index just past the quoted run that starts at `start` (a quote character or "$$"), or the
// text's end when it is not closed. A doubled quote inside stays inside.
idx_t SkipQuoted(const string &text, idx_t start) {
	if (text.compare(start, 2, "$$") == 0) {
		auto close = text.find("$$", start + 2);
		return close == string::npos ? text.size() : close + 2;
	}
	char quote = text[start];
	idx_t i = start + 1;
	while (i < text.size()) {
		if (text[i] == quote) {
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

} // namespace

string StripStatementEnd(const string &text) {
	idx_t end = 0;
	idx_t i = 0;
	while (i < text.size()) {
		char c = text[i];
		if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
			auto line_end = text.find('\n', i);
			i = line_end == string::npos ? text.size() : line_end + 1;
		} else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
			auto close = text.find("*/", i + 2);
			i = close == string::npos ? text.size() : close + 2;
		} else if (c == '\'' || c == '"' || text.compare(i, 2, "$$") == 0) {
			i = SkipQuoted(text, i);
			end = i;
		} else if (IsSpace(c) || c == ';') {
			i++;
		} else {
			i++;
			end = i;
		}
	}
	return text.substr(0, end);
}

} // namespace duckdb
