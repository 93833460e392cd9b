//===----------------------------------------------------------------------===//
// Redaction of signed-URL credentials and bearer tokens, the warning channel and the https
// rule for object-storage URLs.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraRedaction {
public:
	//! Query parameters of signed URLs whose values are credentials, in the order they are redacted.
	static const vector<string> &SignedUrlParameters();
	//! The text with every signed-URL credential value and bearer token replaced by "REDACTED".
	//! Runs in time linear in the text for each of the fifteen rules; never raises for text.
	static string RedactSecrets(const string &text);
	//! Writes "[brevora] WARNING: " + redacted text + line feed to standard error.
	static void Warn(const string &text);
	//! Raises InvalidInputException unless the URL is https (or http with `allow_http`).
	static void RequireHttpsUrl(const string &url, const string &what, bool allow_http);
};

inline string RedactSecrets(const string &text) {
	return BrevoraRedaction::RedactSecrets(text);
}
inline void BrevoraWarn(const string &text) {
	BrevoraRedaction::Warn(text);
}
inline void RequireHttpsUrl(const string &url, const string &what, bool allow_http) {
	BrevoraRedaction::RequireHttpsUrl(url, what, allow_http);
}

} // namespace duckdb
