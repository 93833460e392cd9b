/*
 * Indexes the engine's tokens by starting offset; if tokenizing throws, the map stays empty and
 * valid remains false.
 */
#include "params/brevora_token_map.hpp"

#include "duckdb/parser/parser.hpp"

namespace duckdb {

BrevoraTokenStartMap BuildTokenStartMap(const string &text) {
	BrevoraTokenStartMap map;
	try {
		for (auto &token : Parser::Tokenize(text)) {
			map.starts[token.start] = token.type;
		}
		map.valid = true;
	} catch (std::exception &) {
		map.starts.clear();
	}
	return map;
}

} // namespace duckdb
