//===----------------------------------------------------------------------===//
// BrevoraCatalogSet: a set of catalog entries (schemas, or one schema's tables or views) that
// lists itself from the server on first use and again when a name it does not hold is looked
// up, at most once per name every 2 seconds.
//
// Entries are shared: a transaction keeps a reference to each entry it looked up until it ends,
// so an entry that leaves the set is never destroyed under a statement still using it.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/mutex.hpp"

#include <atomic>
#include <chrono>
#include <functional>

namespace duckdb {

class CatalogEntry;
class ClientContext;

struct BrevoraLoadResult {
	case_insensitive_map_t<shared_ptr<CatalogEntry>> entries;
	//! Every name the server listed, whether or not an entry was built for it.
	case_insensitive_set_t listed_names;
	//! Listed names left without an entry because their definition is unusable, with the reason.
	case_insensitive_map_t<string> refused;
};

class BrevoraCatalogSet {
public:
	using Clock = std::chrono::steady_clock;
	//! A name missed by a listing is not listed for again within this time.
	static constexpr std::chrono::nanoseconds MISS_MEMORY = std::chrono::seconds(2);
	//! The miss memory is emptied when it holds more names than this at a listing.
	static constexpr idx_t MAX_REMEMBERED_MISSES = 1023;

	BrevoraCatalogSet();
	virtual ~BrevoraCatalogSet();

	BrevoraCatalogSet(const BrevoraCatalogSet &) = delete;
	BrevoraCatalogSet &operator=(const BrevoraCatalogSet &) = delete;

	//! Lists the set when it is not loaded; true when this call did the listing.
	bool EnsureLoaded(ClientContext &context);
	//! A miss lists again unless this very call did the full listing or the name missed recently.
	shared_ptr<CatalogEntry> GetEntry(ClientContext &context, const string &name);
	//! Loads the set if needed; a miss never lists again.
	shared_ptr<CatalogEntry> GetLoadedEntry(ClientContext &context, const string &name);
	//! Puts in an entry made by a schema change the server accepted.
	CatalogEntry &CreateEntry(const string &name, shared_ptr<CatalogEntry> entry);
	void DropEntry(const string &name);
	//! Calls the callback for every entry of the current generation. The entries are copied out
	//! first, so the callback runs without a lock and may use the set.
	void Scan(ClientContext &context, const std::function<void(CatalogEntry &)> &callback);
	//! The current entries, loading the set if needed.
	vector<shared_ptr<CatalogEntry>> Entries(ClientContext &context);
	//! Retires every entry and marks the set not loaded.
	void Reset();
	//! Why the last listing left this name without an entry; empty when it did not.
	string RefusalOf(const string &name);
	//! Only marks the set not loaded; the next use lists it fully again.
	void MarkUnloaded();
	bool IsLoaded() const {
		return loaded.load();
	}

	//! Tests replace the clock to step over the miss memory without waiting.
	std::function<Clock::time_point()> now = [] { return Clock::now(); };

protected:
	//! Lists the server's entries; builds none for the names in known_names.
	virtual void LoadEntries(ClientContext &context, BrevoraLoadResult &result,
	                         const case_insensitive_set_t &known_names) = 0;

private:
	shared_ptr<CatalogEntry> RefreshOnMiss(ClientContext &context, const string &name);
	shared_ptr<CatalogEntry> FindLocked(const string &name);
	void RetireAllLocked();

	mutex entries_lock;
	mutex load_lock;
	std::atomic<bool> loaded;
	case_insensitive_map_t<shared_ptr<CatalogEntry>> entries;
	case_insensitive_map_t<Clock::time_point> recent_misses;
	case_insensitive_map_t<string> refused;
	vector<shared_ptr<CatalogEntry>> retired;
	vector<shared_ptr<CatalogEntry>> created_while_unloaded;
};

//! The one empty known-names set that a full load passes.
const case_insensitive_set_t &EmptyKnownNames();

} // namespace duckdb
