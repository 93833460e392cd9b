#include "scan/brevora_table_listing_cache.hpp"

namespace duckdb {

bool BrevoraTableListingCache::Get(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                   BrevoraTableSnapshot &snapshot, string &etag) {
	return Get(catalog_id, schema_id, table_id, snapshot, etag, BrevoraNowSeconds());
}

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

void BrevoraTableListingCache::Put(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                   BrevoraTableSnapshot snapshot, string etag) {
	lock_guard<mutex> guard(lock);
	auto &entry = entries[BrevoraTableKey {catalog_id, schema_id, table_id}];
	entry.snapshot = std::move(snapshot);
	entry.etag = std::move(etag);
}

void BrevoraTableListingCache::Erase(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	lock_guard<mutex> guard(lock);
	generation++;
	entries.erase(BrevoraTableKey {catalog_id, schema_id, table_id});
}

void BrevoraTableListingCache::Clear() {
	lock_guard<mutex> guard(lock);
	generation++;
	entries.clear();
}

BrevoraTableListingCache::TakenEntries BrevoraTableListingCache::TakeEntries() {
	lock_guard<mutex> guard(lock);
	TakenEntries taken;
	taken.entries = std::move(entries);
	entries = Map();
	taken.generation = generation;
	return taken;
}

void BrevoraTableListingCache::RestoreEntries(TakenEntries taken) {
	lock_guard<mutex> guard(lock);
	if (taken.generation != generation) {
		return;
	}
	for (auto &entry : taken.entries) {
		// emplace keeps an entry stored after the take.
		entries.emplace(entry.first, std::move(entry.second));
	}
}

uint64_t BrevoraTableListingCache::Generation() {
	lock_guard<mutex> guard(lock);
	return generation;
}

idx_t BrevoraTableListingCache::Size() {
	lock_guard<mutex> guard(lock);
	return entries.size();
}

} // namespace duckdb
