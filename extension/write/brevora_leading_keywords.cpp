#include "write/brevora_leading_keywords.hpp"

namespace duckdb {

static bool IsBlank(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool IsWordChar(char c) {
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

static std::string NextWord(const std::string &text, size_t &pos) {
	while (pos < text.size() && IsBlank(text[pos])) {
		pos++;
	}
	std::string word;
	while (pos < text.size() && IsWordChar(text[pos])) {
		char c = text[pos++];
		word.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
	}
	return word;
}

std::pair<std::string, std::string> SplitLeadingKeywords(const std::string &text) {
	size_t pos = 0;
	auto first = NextWord(text, pos);
	auto second = NextWord(text, pos);
	return {first, second};
}

} // namespace duckdb
