/*
 * Stores the latest snapshot and ETag of a table and hands out copies until shortly before expiry.
 * Every method works under the mutex inherited from the base class, whose generation counter tells
 * a refresh whether its taken entries may return.
 */
#include "scan/brevora_table_listing_cache.hpp"

namespace duckdb {

bool BrevoraTableListingCache::Get(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                   BrevoraTableSnapshot &snapshot, string &etag) {
	return Get(catalog_id, schema_id, table_id, snapshot, etag, BrevoraNowSeconds());
}

// With expiry 1000, a call at 939 is served, while one at 940 misses and erases the entry.
bool BrevoraTableListingCache::Get(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                   BrevoraTableSnapshot &snapshot, string &etag, int64_t now) {
	lock_guard<mutex> guard(lock);
	auto entry = entries.find(BrevoraTableKey {catalog_id, schema_id, table_id});
	if (entry == entries.end()) {
		return false;
	}
	// Compared so that the default expiry (the largest value) cannot overflow.
	if (now < entry->second.snapshot.expiry - EXPIRY_MARGIN_SECONDS) {
		snapshot = entry->second.snapshot;
		etag = entry->second.etag;
		return true;
	}
	// An expired answer is dropped quietly: nothing was invalidated, so the generation stays.
	entries.erase(entry);
	return false;
}

// Overwrites an older answer and leaves the generation unchanged.
void BrevoraTableListingCache::Put(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                   BrevoraTableSnapshot snapshot, string etag) {
	lock_guard<mutex> guard(lock);
	auto &entry = entries[BrevoraTableKey {catalog_id, schema_id, table_id}];
	entry.snapshot = std::move(snapshot);
	entry.etag = std::move(etag);
}

// Raising the generation makes RestoreEntries discard entries taken before the clear.
void BrevoraTableListingCache::Clear() {
	lock_guard<mutex> guard(lock);
	generation++;
	entries.clear();
}

} // namespace duckdb
