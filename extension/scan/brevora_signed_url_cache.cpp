/*
 * Keeps signed URLs per table for one snapshot at a time, in two structures that must agree: a map
 * by path and a set ordered by (expiry, path). Store moves the entry to a newer snapshot if
 * needed, adds URLs through Put and then purges; LookupInto purges first, then copies out the URLs
 * with enough life left. Both hold the cache lock while they touch `entries`, whereas PurgeUrls
 * and the entry's own methods take no lock and count on the caller's.
 */
#include "scan/brevora_signed_url_cache.hpp"

namespace duckdb {

void BrevoraSignedUrlEntry::Put(const BrevoraSignedUrl &url) {
	auto stored = urls.find(url.path);
	if (stored == urls.end()) {
		urls.emplace(url.path, url);
	} else {
		// The old pair has to go while its expiry is still known. If a path moved from expiry 100
		// to 200 and (100, path) stayed behind, a purge at 150 would drop the fresh URL.
		by_expiry.erase({stored->second.url_expires_at_unix, url.path});
		stored->second = url;
	}
	by_expiry.emplace(url.url_expires_at_unix, url.path);
}

void BrevoraSignedUrlEntry::Clear() {
	urls.clear();
	by_expiry.clear();
}

// Must not be called on an empty entry. The map is erased first because the path it is looked up
// by lives inside the set element.
void BrevoraSignedUrlEntry::DropEarliest() {
	auto earliest = by_expiry.begin();
	urls.erase(earliest->second);
	by_expiry.erase(earliest);
}

std::unordered_map<string, BrevoraSignedUrl>
BrevoraSignedUrlCache::Lookup(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
                              const vector<string> &paths, int64_t min_remaining_seconds) {
	return Lookup(catalog_id, schema_id, table_id, snapshot_id, paths, min_remaining_seconds, BrevoraNowSeconds());
}

std::unordered_map<string, BrevoraSignedUrl>
BrevoraSignedUrlCache::Lookup(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
                              const vector<string> &paths, int64_t min_remaining_seconds, int64_t now) {
	std::unordered_map<string, BrevoraSignedUrl> answer;
	LookupInto(catalog_id, schema_id, table_id, snapshot_id, paths, min_remaining_seconds, now, answer);
	return answer;
}

void BrevoraSignedUrlCache::LookupInto(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
                                       const vector<string> &paths, int64_t min_remaining_seconds, int64_t now,
                                       std::unordered_map<string, BrevoraSignedUrl> &into) {
	lock_guard<mutex> guard(lock);
	auto entry = entries.find(BrevoraTableKey {catalog_id, schema_id, table_id});
	if (entry == entries.end() || entry->second.snapshot_id != snapshot_id) {
		return;
	}
	PurgeUrls(entry->second, now);
	for (auto &path : paths) {
		auto url = entry->second.urls.find(path);
		// The comparison is strict: at now 1000 with 60 seconds asked for, a URL expiring at 1060
		// is left out and one expiring at 1061 is returned.
		if (url != entry->second.urls.end() && url->second.url_expires_at_unix - now > min_remaining_seconds) {
			into.emplace(path, url->second);
		}
	}
}

void BrevoraSignedUrlCache::Store(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
                                  const vector<BrevoraSignedUrl> &urls) {
	if (urls.empty()) {
		return;
	}
	Store(catalog_id, schema_id, table_id, snapshot_id, urls, BrevoraNowSeconds());
}

void BrevoraSignedUrlCache::Store(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
                                  const vector<BrevoraSignedUrl> &urls, int64_t now) {
	if (urls.empty()) {
		return;
	}
	lock_guard<mutex> guard(lock);
	BrevoraTableKey key {catalog_id, schema_id, table_id};
	auto found = entries.find(key);
	if (found == entries.end()) {
		// A full cache turns a new table away instead of evicting another; tables already held
		// still take new URLs.
		if (entries.size() >= MAX_TABLES) {
			return;
		}
		Entry fresh;
		fresh.snapshot_id = snapshot_id;
		found = entries.emplace(key, std::move(fresh)).first;
	} else if (found->second.snapshot_id < snapshot_id) {
		// Lookups compare only the snapshot id, so URLs left here would be handed out as the new
		// snapshot's.
		found->second.Clear();
		found->second.snapshot_id = snapshot_id;
	} else if (found->second.snapshot_id > snapshot_id) {
		// URLs of an older snapshot never replace those of a newer one.
		return;
	}
	auto &entry = found->second;
	for (auto &url : urls) {
		if (url.path.empty() || url.url.empty()) {
			continue;
		}
		entry.Put(url);
	}
	PurgeUrls(entry, now);
}

void BrevoraSignedUrlCache::PurgeUrls(Entry &entry, int64_t now) {
	while (!entry.by_expiry.empty() && entry.by_expiry.begin()->first <= now) {
		entry.DropEarliest();
	}
	// Enforced after the whole batch is in, so 200,003 live URLs lose the three that expire
	// soonest.
	while (entry.urls.size() > MAX_URLS_PER_TABLE) {
		entry.DropEarliest();
	}
}

// Does not purge, so URLs that have expired since the last lookup or store are still counted.
idx_t BrevoraSignedUrlCache::UrlCount(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	lock_guard<mutex> guard(lock);
	auto entry = entries.find(BrevoraTableKey {catalog_id, schema_id, table_id});
	return entry == entries.end() ? 0 : entry->second.urls.size();
}

} // namespace duckdb
