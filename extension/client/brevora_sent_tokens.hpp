//===----------------------------------------------------------------------===//
// BrevoraSentTokens: the bearer tokens this process has sent, so that a server or a store that
// echoes one back (in an error body, a status text, a value) never gets it quoted into an error,
// a warning or the query history. Redaction of the exact value works whatever surrounds it and
// also finds the value percent-encoded or JSON-escaped.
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

	//! Called before a token is sent.
	static void Remember(const char *data, idx_t size);
	//! The text with every remembered token replaced by "REDACTED".
	static string Redact(const string &text);
	//! Pure part of the above for one token: its plain bytes, "%XX" escapes (either case) and JSON
	//! escapes ("\/", "\"", "\\", "\u00XX") are all read as the token's bytes.
	static string RedactToken(const string &text, const char *token, idx_t size);
};

} // namespace duckdb
