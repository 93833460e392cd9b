//===----------------------------------------------------------------------===//
// The entries of one open cache store: tags read and checked against the server's current
// snapshots and view texts, entries dropped, touched, stored and evicted least recently used
// first. The statement runs on the user's side; its rows are copied into the store's own
// instance, where the result table, its meta row and every tag are written in one transaction:
// an entry is there whole or not at all, and a store that fails half way (a full disk) leaves
// the user's session untouched.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraCatalog;
class BrevoraCacheStore;
class BrevoraResultCache;
struct BrevoraCacheAccount;

//! One dependency of a stored result: a table at a snapshot (snapshot_id 0 or more) or a view
//! with the fingerprint of its SQL text (-2 or less).
struct CacheTag {
	int64_t catalog_id = 0;
	int64_t schema_id = 0;
	int64_t table_id = 0;
	int64_t snapshot_id = 0;

	bool operator==(const CacheTag &other) const {
		return catalog_id == other.catalog_id && schema_id == other.schema_id && table_id == other.table_id &&
		       snapshot_id == other.snapshot_id;
	}
};

//! The result table of a key: "r_" followed by the key.
string CacheResultTable(const string &key);
//! "SELECT * FROM" the key's result table in the store.
string CacheHitQuery(BrevoraCacheStore &store, const string &key);
//! Seconds since the Unix epoch.
int64_t CacheNowSeconds();

//! The entry's tags, or false when it is not found or cannot be read.
bool ReadCacheTags(BrevoraCacheStore &store, const string &key, vector<CacheTag> &tags);
//! True when every tag still matches; `drop` asks for the entry's removal (a view or table that
//! is gone, protected or unreadable).
bool ValidateCacheTags(ClientContext &context, BrevoraCatalog &catalog, const vector<CacheTag> &tags, bool &drop);
//! Removes the entry's rows and result table; false when the meta row could not be deleted.
bool DropCachedResult(BrevoraCacheStore &store, Connection &connection, const string &key);
void DropCachedResult(BrevoraCacheStore &store, const string &key);
void TouchCachedResult(BrevoraCacheStore &store, const string &key);

//! Replaces the meta and tag rows of `key` and commits the connection's open transaction (in
//! which the result table was written); on any failure the whole transaction is rolled back,
//! so the key's earlier entry stays as it was, and an I/O error is raised.
void CommitCacheEntry(BrevoraCacheStore &store, Connection &connection, const string &key, int64_t now,
                      int64_t est_bytes, const vector<CacheTag> &tags);

//! Runs the statement, copies its rows into the result table and records the entry, then evicts
//! other entries down to the size limit; false when the credentials changed meanwhile. Raises
//! I/O errors for failed stores. `oversized` tells that the new entry alone is above the limit:
//! the caller reads it, then drops it.
bool StoreCachedResult(BrevoraResultCache &cache, ClientContext &context, BrevoraCacheAccount &account,
                       BrevoraCacheStore &store, const string &key, const string &statement,
                       const vector<CacheTag> &tags, const string &ca_bundle, bool &oversized);

//! Drops least recently used entries (then smallest key) while the estimated total exceeds
//! `limit`; a limit of 0 or less disables eviction. The entry under `keep` (a call is about to
//! read it) is never dropped here: true when it is what still exceeds the limit. Never raises
//! for SQL errors.
bool EvictCachedResults(BrevoraCacheStore &store, Connection &connection, int64_t limit, const string &keep);

} // namespace duckdb
