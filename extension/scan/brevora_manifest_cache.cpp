#include "scan/brevora_manifest_cache.hpp"

namespace duckdb {

shared_ptr<BrevoraDecodedManifest> BrevoraManifestCache::Get(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                                             int64_t snapshot_id) {
	lock_guard<mutex> guard(lock);
	auto entry = entries.find(BrevoraTableKey {catalog_id, schema_id, table_id});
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
		if (entries.size() >= MAX_TABLES) {
			return;
		}
		entries.emplace(key, Entry {snapshot_id, std::move(manifest)});
		return;
	}
	entry->second.snapshot_id = snapshot_id;
	entry->second.manifest = std::move(manifest);
}

void BrevoraManifestCache::Erase(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	lock_guard<mutex> guard(lock);
	generation++;
	entries.erase(BrevoraTableKey {catalog_id, schema_id, table_id});
}

BrevoraManifestCache::TakenEntries BrevoraManifestCache::TakeEntries() {
	lock_guard<mutex> guard(lock);
	TakenEntries taken;
	taken.entries = std::move(entries);
	entries = Map();
	taken.generation = generation;
	return taken;
}

void BrevoraManifestCache::RestoreEntries(TakenEntries taken) {
	lock_guard<mutex> guard(lock);
	if (taken.generation != generation) {
		return;
	}
	for (auto &entry : taken.entries) {
		if (entries.size() >= MAX_TABLES) {
			break;
		}
		entries.emplace(entry.first, std::move(entry.second));
	}
}

uint64_t BrevoraManifestCache::Generation() {
	lock_guard<mutex> guard(lock);
	return generation;
}

idx_t BrevoraManifestCache::Size() {
	lock_guard<mutex> guard(lock);
	return entries.size();
}

} // namespace duckdb
