//===----------------------------------------------------------------------===//
// Whom the extension trusts: the default CA bundle probe, the check of a configured CA bundle,
// and when two endpoint texts name the same server.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraTlsTrust {
public:
	//! The usual CA bundle locations of Linux distributions, in the order they are tried.
	static const vector<string> &DefaultCaBundleCandidates();
	//! The first candidate that exists as a regular file, else the empty text. Never raises.
	static string ProbeCaBundle(const vector<string> &candidates);
	//! The bundle ATTACH uses when a secret names none.
	static string ProbeDefaultCaBundle();
	//! Raises InvalidInputException unless the path is absolute, exists, opens, and holds at least
	//! one PEM certificate. The empty text is accepted unchecked.
	static void ValidateCaBundle(const string &path);
	//! Same scheme, host and port (ASCII case ignored) and same path (exact), trailing "/" ignored.
	static bool EndpointIdentityEquals(const string &a, const string &b);
};

inline string ProbeDefaultCaBundle() {
	return BrevoraTlsTrust::ProbeDefaultCaBundle();
}
inline void ValidateCaBundle(const string &path) {
	BrevoraTlsTrust::ValidateCaBundle(path);
}
inline bool EndpointIdentityEquals(const string &a, const string &b) {
	return BrevoraTlsTrust::EndpointIdentityEquals(a, b);
}

} // namespace duckdb
