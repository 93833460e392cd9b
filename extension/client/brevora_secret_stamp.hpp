//===----------------------------------------------------------------------===//
// The process-wide secret stamp: `created_at_us` values that only ever grow within a process.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraSecretStamp {
public:
	//! The stamp for a new secret: `now_us` when it is past every stamp issued or seen so far,
	//! else one more than the largest. Lock-free.
	static int64_t Next(int64_t now_us);
	//! The stamp for a new secret, taken from the system clock.
	static int64_t Next();
	//! Records a stamp read from a stored secret, so later stamps of this process are larger.
	static void Observe(int64_t stamp);
	//! The largest stamp issued or observed (for tests).
	static int64_t Current();
};

} // namespace duckdb
