/*
 * Reads a statement's leading words by scanning its text, upper-casing ASCII letters without
 * regard to locale. Both public functions step through it with NextWord, which moves the caller's
 * position past each word and returns an empty one where none starts.
 */
#include "write/brevora_leading_keywords.hpp"

#include "client/brevora_statement_text.hpp"

namespace duckdb {

static bool IsWordChar(char c) {
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

static std::string NextWord(const std::string &text, size_t &pos) {
	pos = SkipBlanksAndComments(text, pos);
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

bool IsExplainAnalyze(const std::string &text) {
	size_t pos = 0;
	if (NextWord(text, pos) != "EXPLAIN") {
		return false;
	}
	// Looks ahead on a copy, so that pos still stands after EXPLAIN when the parenthesis is looked
	// for.
	size_t after = pos;
	if (NextWord(text, after) == "ANALYZE") {
		return true;
	}
	pos = SkipBlanksAndComments(text, pos);
	if (pos >= text.size() || text[pos] != '(') {
		return false;
	}
	// The option list: each option opens with its name, options are separated by commas.
	pos++;
	bool option_start = true;
	while (true) {
		pos = SkipBlanksAndComments(text, pos);
		if (pos >= text.size() || text[pos] == ')') {
			return false;
		}
		if (text[pos] == ',') {
			option_start = true;
			pos++;
			continue;
		}
		// Only an option's first word counts: in (FORMAT json, ANALYZE) the comma makes ANALYZE
		// one, while the value json is skipped as a token.
		if (option_start) {
			option_start = false;
			size_t word_end = pos;
			if (NextWord(text, word_end) == "ANALYZE") {
				return true;
			}
			if (word_end > pos) {
				pos = word_end;
				continue;
			}
		}
		pos = SqlTokenEnd(text, pos);
	}
}

} // namespace duckdb
