//===----------------------------------------------------------------------===//
// Whom the extension trusts: the default CA bundle probe.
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
};

} // namespace duckdb
