/*
 * Keeps one decoded manifest per table and returns it only for the snapshot it was stored under.
 * Both methods work under the lock, and a scan's shared pointer stays valid after Put replaces the
 * entry.
 */
#include "scan/brevora_manifest_cache.hpp"

namespace duckdb {

shared_ptr<BrevoraDecodedManifest> BrevoraManifestCache::Get(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                                             int64_t snapshot_id) {
	lock_guard<mutex> guard(lock);
	auto entry = entries.find(BrevoraTableKey {catalog_id, schema_id, table_id});
	// Another snapshot is a miss, but the entry is left in place.
	if (entry == entries.end() || entry->second.snapshot_id != snapshot_id) {
		return nullptr;
	}
	return entry->second.manifest;
}

void BrevoraManifestCache::Put(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
                               shared_ptr<BrevoraDecodedManifest> manifest) {
	lock_guard<mutex> guard(lock);
	BrevoraTableKey key {catalog_id, schema_id, table_id};
	auto entry = entries.find(key);
	if (entry == entries.end()) {
		// Only new tables are refused when full; a table already held can still change snapshot.
		if (entries.size() >= MAX_TABLES) {
			return;
		}
		entries.emplace(key, Entry {snapshot_id, std::move(manifest)});
		return;
	}
	entry->second.snapshot_id = snapshot_id;
	entry->second.manifest = std::move(manifest);
}

} // namespace duckdb
