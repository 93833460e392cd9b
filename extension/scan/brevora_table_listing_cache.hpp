//===----------------------------------------------------------------------===//
// The last snapshot answer of each table with its ETag, so that an unchanged table costs
// one 304. A generation counter lets a caller that took every entry out put them back only
// if nothing was erased or cleared in between.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_records.hpp"
#include "duckdb/common/limits.hpp"
#include "scan/brevora_table_keyed_cache.hpp"

#include <unordered_map>

namespace duckdb {

struct BrevoraListingEntry {
	BrevoraTableSnapshot snapshot;
	string etag;
};

class BrevoraTableListingCache : public BrevoraTableKeyedCache<BrevoraListingEntry> {
public:
	//! No limit on the number of tables.
	BrevoraTableListingCache() : BrevoraTableKeyedCache(NumericLimits<idx_t>::Maximum()) {
	}

	//! A copy of the stored answer while it has more than 60 s of life left.
	bool Get(int64_t catalog_id, int64_t schema_id, int64_t table_id, BrevoraTableSnapshot &snapshot, string &etag);
	bool Get(int64_t catalog_id, int64_t schema_id, int64_t table_id, BrevoraTableSnapshot &snapshot, string &etag,
	         int64_t now);
	void Put(int64_t catalog_id, int64_t schema_id, int64_t table_id, BrevoraTableSnapshot snapshot, string etag);
	void Clear();

	//! A copy is served only while now + this margin lies before the snapshot's expiry.
	static constexpr int64_t EXPIRY_MARGIN_SECONDS = 60;
};

} // namespace duckdb
