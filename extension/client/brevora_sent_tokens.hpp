//===----------------------------------------------------------------------===//
// BrevoraSentTokens: the bearer tokens this process has sent, so that a server or a store that
// echoes one back (in an error body, a status text, a value) never gets it quoted into an error,
// a warning or the query history. Redaction finds the value whatever surrounds it, in any case,
// broken by white space between its characters (a wrapped line), with any of its characters
// written percent-encoded, JSON-escaped or as an HTML entity, with escapes of escapes to any depth
// ("%255F"), and base64-encoded alone or inside a longer encoded text ("user:<token>" of a Basic
// header); the whole span of the text as written that holds it goes.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraSentTokens {
public:
	//! The most recent distinct tokens kept; older ones are forgotten (and wiped).
	static constexpr idx_t MAX_TOKENS = 16;
	//! Shorter values are not looked for: redacting them would cut ordinary words out of messages.
	static constexpr idx_t MIN_LENGTH = 8;

	//! In a text cut short (a body kept only up to a limit), a beginning of a token at least this
	//! long that runs into the cut is redacted too.
	static constexpr idx_t MIN_CUT_PREFIX = 4;

	//! Called before a token is sent.
	static void Remember(const char *data, idx_t size);
	//! The text with every remembered token replaced by "REDACTED".
	static string Redact(const string &text, bool cut_end = false);
	//! Pure part of the above for one token. Letters match in either case; each byte may be written
	//! plainly, as "%XX", as a JSON escape ("\/", "\"", "\\", "\u00XX") or as an HTML numeric or
	//! named entity, and the text is also read with its escapes decoded until none is left; between
	//! two bytes any run of space, tab, CR and LF, written plainly or as such escapes ("\n", "\r",
	//! "\t", "%0A", "&#10;", ...), is skipped. The token's base64 core at each alignment matches too,
	//! case-sensitively, in either alphabet.
	static string RedactToken(const string &text, const char *token, idx_t size, bool cut_end = false);
};

} // namespace duckdb
