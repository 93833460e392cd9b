/*
 * Loads named entries into memory and swaps them out without destroying those still in use.
 * Lookups load the whole set first and then search it; GetEntry alone goes on to list again on a
 * miss. load_lock is taken before entries_lock and held while LoadEntries runs, so one listing
 * runs at a time; entries_lock guards the maps and is not held during that call. Entries that
 * leave the set move to retired, which is emptied at the next full load or Reset.
 */
#include "catalog/brevora_catalog_set.hpp"

#include "duckdb/catalog/catalog_entry.hpp"

namespace duckdb {

// MISS_MEMORY is bound to a const reference when durations are compared, so before C++17 it needs
// this definition outside the class.
constexpr std::chrono::nanoseconds BrevoraCatalogSet::MISS_MEMORY;
constexpr idx_t BrevoraCatalogSet::MAX_REMEMBERED_MISSES;

const case_insensitive_set_t &EmptyKnownNames() {
	static const case_insensitive_set_t empty;
	return empty;
}

BrevoraCatalogSet::BrevoraCatalogSet() : loaded(false) {
}

BrevoraCatalogSet::~BrevoraCatalogSet() {
}

shared_ptr<CatalogEntry> BrevoraCatalogSet::FindLocked(const string &name) {
	auto entry = entries.find(name);
	return entry == entries.end() ? nullptr : entry->second;
}

void BrevoraCatalogSet::RetireAllLocked() {
	// Only the retired generation is let go here; a transaction still holding one of its entries
	// keeps that entry alive through its own reference.
	retired.clear();
	// These move in after the clear, so an entry taken out now lives at least until the next call,
	// which keeps the plain reference returned by CreateEntry valid meanwhile.
	for (auto &entry : entries) {
		retired.push_back(std::move(entry.second));
	}
	for (auto &entry : created_while_unloaded) {
		retired.push_back(std::move(entry));
	}
	entries.clear();
	created_while_unloaded.clear();
	recent_misses.clear();
	refused.clear();
}

bool BrevoraCatalogSet::EnsureLoaded(ClientContext &context) {
	if (loaded) {
		return false;
	}
	lock_guard<mutex> load_guard(load_lock);
	// Another thread may have finished the load while this one waited for load_lock.
	if (loaded) {
		return false;
	}
	BrevoraLoadResult result;
	LoadEntries(context, result, EmptyKnownNames());
	{
		lock_guard<mutex> guard(entries_lock);
		RetireAllLocked();
		entries = std::move(result.entries);
		refused = std::move(result.refused);
	}
	// Set last, so a LoadEntries that throws leaves the set unloaded and the next use tries again.
	loaded = true;
	return true;
}

shared_ptr<CatalogEntry> BrevoraCatalogSet::GetEntry(ClientContext &context, const string &name) {
	auto loaded_now = EnsureLoaded(context);
	{
		lock_guard<mutex> guard(entries_lock);
		auto entry = FindLocked(name);
		if (entry) {
			return entry;
		}
	}
	// This call's own listing did not have the name. The miss is not recorded, so the next lookup
	// of the name lists once more.
	if (loaded_now) {
		return nullptr;
	}
	return RefreshOnMiss(context, name);
}

shared_ptr<CatalogEntry> BrevoraCatalogSet::GetLoadedEntry(ClientContext &context, const string &name) {
	EnsureLoaded(context);
	lock_guard<mutex> guard(entries_lock);
	return FindLocked(name);
}

shared_ptr<CatalogEntry> BrevoraCatalogSet::RefreshOnMiss(ClientContext &context, const string &name) {
	lock_guard<mutex> load_guard(load_lock);
	case_insensitive_set_t known_names;
	{
		lock_guard<mutex> guard(entries_lock);
		if (!loaded) {
			return FindLocked(name);
		}
		auto entry = FindLocked(name);
		if (entry) {
			return entry;
		}
		auto miss = recent_misses.find(name);
		if (miss != recent_misses.end() && now() - miss->second < MISS_MEMORY) {
			return nullptr;
		}
		for (auto &known : entries) {
			known_names.insert(known.first);
		}
	}
	BrevoraLoadResult result;
	LoadEntries(context, result, known_names);

	lock_guard<mutex> guard(entries_lock);
	refused = std::move(result.refused);
	for (auto &listed : result.entries) {
		// Entries already handed out keep their identity (and what the engine learnt about them).
		if (entries.find(listed.first) == entries.end()) {
			entries[listed.first] = std::move(listed.second);
		}
	}
	// Known names come back in listed_names but get no new entry, so the comparison is with
	// listed_names; comparing with result.entries would throw out the entries already held.
	for (auto it = entries.begin(); it != entries.end();) {
		if (result.listed_names.find(it->first) == result.listed_names.end()) {
			retired.push_back(std::move(it->second));
			it = entries.erase(it);
		} else {
			++it;
		}
	}
	// At 1023 names the miss below is still added; the next listing finds 1024 and starts from
	// empty.
	if (recent_misses.size() > MAX_REMEMBERED_MISSES) {
		recent_misses.clear();
	}
	auto entry = FindLocked(name);
	if (entry) {
		recent_misses.erase(name);
		return entry;
	}
	recent_misses[name] = now();
	return nullptr;
}

string BrevoraCatalogSet::RefusalOf(const string &name) {
	lock_guard<mutex> guard(entries_lock);
	auto entry = refused.find(name);
	return entry == refused.end() ? string() : entry->second;
}

CatalogEntry &BrevoraCatalogSet::CreateEntry(const string &name, shared_ptr<CatalogEntry> entry) {
	auto &result = *entry;
	lock_guard<mutex> guard(entries_lock);
	if (loaded) {
		auto existing = entries.find(name);
		if (existing != entries.end()) {
			retired.push_back(std::move(existing->second));
			entries.erase(existing);
		}
		entries[name] = std::move(entry);
	} else {
		// The coming full load brings the name from the server; this list only keeps the returned
		// reference valid meanwhile.
		created_while_unloaded.push_back(std::move(entry));
	}
	return result;
}

void BrevoraCatalogSet::DropEntry(const string &name) {
	if (!loaded) {
		return;
	}
	lock_guard<mutex> guard(entries_lock);
	auto existing = entries.find(name);
	if (existing != entries.end()) {
		retired.push_back(std::move(existing->second));
		entries.erase(existing);
	}
}

vector<shared_ptr<CatalogEntry>> BrevoraCatalogSet::Entries(ClientContext &context) {
	EnsureLoaded(context);
	vector<shared_ptr<CatalogEntry>> result;
	lock_guard<mutex> guard(entries_lock);
	for (auto &entry : entries) {
		result.push_back(entry.second);
	}
	return result;
}

void BrevoraCatalogSet::Scan(ClientContext &context, const std::function<void(CatalogEntry &)> &callback) {
	for (auto &entry : Entries(context)) {
		callback(*entry);
	}
}

void BrevoraCatalogSet::Reset() {
	lock_guard<mutex> guard(entries_lock);
	RetireAllLocked();
	loaded = false;
}

void BrevoraCatalogSet::MarkUnloaded() {
	loaded = false;
}

} // namespace duckdb
