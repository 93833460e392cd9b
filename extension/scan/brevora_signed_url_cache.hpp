//===----------------------------------------------------------------------===//
// Presigned read URLs of each table's current snapshot, by object path. At most 64 tables
// and 200,000 URLs per table; expired URLs leave lazily, when their table is looked up or
// stored to. Every scan looks its files up here, once per file it opens, so a lookup must not
// cost more as the table grows: each table keeps its URLs in expiry order as well, and a purge
// touches only the URLs it drops.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_records.hpp"
#include "scan/brevora_table_keyed_cache.hpp"

#include <set>
#include <unordered_map>

namespace duckdb {

struct BrevoraSignedUrlEntry {
	int64_t snapshot_id = 0;
	std::unordered_map<string, BrevoraSignedUrl> urls;
	//! (expiry, path) of every URL in `urls`, earliest first.
	std::set<std::pair<int64_t, string>> by_expiry;

	//! Adds the URL under its path, or replaces the one stored there, keeping `by_expiry` in step.
	void Put(const BrevoraSignedUrl &url);
	void Clear();
	//! Drops the URL that expires first (ties: the smallest path).
	void DropEarliest();
};

class BrevoraSignedUrlCache : public BrevoraTableKeyedCache<BrevoraSignedUrlEntry> {
public:
	static constexpr idx_t MAX_TABLES = 64;
	static constexpr idx_t MAX_URLS_PER_TABLE = 200000;
	using Entry = BrevoraSignedUrlEntry;

	BrevoraSignedUrlCache() : BrevoraTableKeyedCache(MAX_TABLES) {
	}

	//! The stored URLs of the asked paths that have more than `min_remaining_seconds` of life.
	std::unordered_map<string, BrevoraSignedUrl> Lookup(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                                    int64_t snapshot_id, const vector<string> &paths,
	                                                    int64_t min_remaining_seconds);
	std::unordered_map<string, BrevoraSignedUrl> Lookup(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                                    int64_t snapshot_id, const vector<string> &paths,
	                                                    int64_t min_remaining_seconds, int64_t now);
	//! The same URLs added straight into `into`, without an answer map between (a scan asks for
	//! every one of its files at once); a path already in `into` keeps its URL.
	void LookupInto(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
	                const vector<string> &paths, int64_t min_remaining_seconds, int64_t now,
	                std::unordered_map<string, BrevoraSignedUrl> &into);
	void Store(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
	           const vector<BrevoraSignedUrl> &urls);
	void Store(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
	           const vector<BrevoraSignedUrl> &urls, int64_t now);

	//! URLs held for one table (0 when the table is not cached).
	idx_t UrlCount(int64_t catalog_id, int64_t schema_id, int64_t table_id);

	//! Drops expired URLs, then the earliest-expiring ones beyond the per-table cap. Costs one
	//! ordered-set step per URL dropped, nothing for the URLs that stay.
	static void PurgeUrls(Entry &entry, int64_t now);
};

} // namespace duckdb
