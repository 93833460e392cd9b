//===----------------------------------------------------------------------===//
// A server table as the scan caches key it: (catalog_id, schema_id, table_id).
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

#include <ctime>

namespace duckdb {

struct BrevoraTableKey {
	int64_t catalog_id = 0;
	int64_t schema_id = 0;
	int64_t table_id = 0;

	bool operator==(const BrevoraTableKey &other) const {
		return catalog_id == other.catalog_id && schema_id == other.schema_id && table_id == other.table_id;
	}
};

struct BrevoraTableKeyHash {
	size_t operator()(const BrevoraTableKey &key) const {
		uint64_t h = static_cast<uint64_t>(key.catalog_id);
		h ^= static_cast<uint64_t>(key.schema_id) * 0x9e3779b97f4a7c15ULL;
		h ^= static_cast<uint64_t>(key.table_id) * 0xbf58476d1ce4e5b9ULL;
		return static_cast<size_t>(h);
	}
};

//! Whole seconds since the Unix epoch, as the caches compare expiries.
inline int64_t BrevoraNowSeconds() {
	return static_cast<int64_t>(std::time(nullptr));
}

} // namespace duckdb
