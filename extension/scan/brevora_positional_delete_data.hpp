//===----------------------------------------------------------------------===//
// The deleted row positions of one data file, shared by the scan state and its delete filters.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/unordered_set.hpp"

namespace duckdb {

struct BrevoraPositionalDeleteData : public enable_shared_from_this<BrevoraPositionalDeleteData> {
	//! 0-based row positions within the data file; a position listed twice is held once.
	unordered_set<int64_t> positions;
};

//! Deleted positions per data file, keyed by the data file's object path as the snapshot lists it.
using BrevoraPositionalDeleteMap = unordered_map<string, shared_ptr<BrevoraPositionalDeleteData>>;

} // namespace duckdb
