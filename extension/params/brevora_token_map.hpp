//===----------------------------------------------------------------------===//
// Where the engine's tokenizer starts each token of a text, by category. Placeholders and
// catalog qualifiers are only ever recognised at such a start, never inside a string, a quoted
// name or a comment. A text the tokenizer cannot read has no token starts at all.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/unordered_map.hpp"
#include "duckdb/parser/simplified_token.hpp"

namespace duckdb {

struct BrevoraTokenStartMap {
	unordered_map<idx_t, SimplifiedTokenType> starts;
	bool valid = false;

	bool StartsOperator(idx_t offset) const {
		return StartsWith(offset, SimplifiedTokenType::SIMPLIFIED_TOKEN_OPERATOR);
	}
	bool StartsIdentifier(idx_t offset) const {
		return StartsWith(offset, SimplifiedTokenType::SIMPLIFIED_TOKEN_IDENTIFIER);
	}

private:
	bool StartsWith(idx_t offset, SimplifiedTokenType type) const {
		auto found = starts.find(offset);
		return found != starts.end() && found->second == type;
	}
};

BrevoraTokenStartMap BuildTokenStartMap(const string &text);

} // namespace duckdb
