#include "scan/brevora_signed_url_cache.hpp"

#include <algorithm>

namespace duckdb {

std::unordered_map<string, BrevoraSignedUrl>
BrevoraSignedUrlCache::Lookup(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
                              const vector<string> &paths, int64_t min_remaining_seconds) {
	return Lookup(catalog_id, schema_id, table_id, snapshot_id, paths, min_remaining_seconds, BrevoraNowSeconds());
}

std::unordered_map<string, BrevoraSignedUrl>
BrevoraSignedUrlCache::Lookup(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
                              const vector<string> &paths, int64_t min_remaining_seconds, int64_t now) {
	std::unordered_map<string, BrevoraSignedUrl> answer;
	lock_guard<mutex> guard(lock);
	auto entry = entries.find(BrevoraTableKey {catalog_id, schema_id, table_id});
	if (entry == entries.end() || entry->second.snapshot_id != snapshot_id) {
		return answer;
	}
	PurgeUrls(entry->second, now);
	for (auto &path : paths) {
		auto url = entry->second.urls.find(path);
		if (url != entry->second.urls.end() && url->second.url_expires_at_unix - now > min_remaining_seconds) {
			answer[path] = url->second;
		}
	}
	return answer;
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
		if (entries.size() >= MAX_TABLES) {
			return;
		}
		Entry fresh;
		fresh.snapshot_id = snapshot_id;
		found = entries.emplace(key, std::move(fresh)).first;
	} else if (found->second.snapshot_id < snapshot_id) {
		found->second.urls.clear();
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
		entry.urls[url.path] = url;
	}
	PurgeUrls(entry, now);
}

void BrevoraSignedUrlCache::PurgeUrls(Entry &entry, int64_t now) {
	for (auto it = entry.urls.begin(); it != entry.urls.end();) {
		if (it->second.url_expires_at_unix <= now) {
			it = entry.urls.erase(it);
		} else {
			++it;
		}
	}
	if (entry.urls.size() <= MAX_URLS_PER_TABLE) {
		return;
	}
	idx_t excess = entry.urls.size() - MAX_URLS_PER_TABLE;
	vector<std::pair<int64_t, const string *>> by_expiry;
	by_expiry.reserve(entry.urls.size());
	for (auto &url : entry.urls) {
		by_expiry.emplace_back(url.second.url_expires_at_unix, &url.first);
	}
	std::nth_element(by_expiry.begin(), by_expiry.begin() + (excess - 1), by_expiry.end(),
	                 [](const std::pair<int64_t, const string *> &a, const std::pair<int64_t, const string *> &b) {
		                 return a.first < b.first;
	                 });
	vector<string> doomed;
	doomed.reserve(excess);
	for (idx_t i = 0; i < excess; i++) {
		doomed.push_back(*by_expiry[i].second);
	}
	for (auto &path : doomed) {
		entry.urls.erase(path);
	}
}

idx_t BrevoraSignedUrlCache::UrlCount(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	lock_guard<mutex> guard(lock);
	auto entry = entries.find(BrevoraTableKey {catalog_id, schema_id, table_id});
	return entry == entries.end() ? 0 : entry->second.urls.size();
}

} // namespace duckdb
