//===----------------------------------------------------------------------===//
// The entries of one open cache database, reached through its alias: tags read and checked
// against the server's current snapshots and view texts, entries dropped, touched, stored and
// evicted least recently used first. An entry is written whole (result table, meta row and
// every tag) or not at all, so it never validates against fewer tables than it read.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraCatalog;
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
//! Seconds since the Unix epoch.
int64_t CacheNowSeconds();

//! The entry's tags, or false when it is not found or cannot be read.
bool ReadCacheTags(ClientContext &context, const string &alias, const string &key, vector<CacheTag> &tags);
//! True when every tag still matches; `drop` asks for the entry's removal (a view or table that
//! is gone, protected or unreadable).
bool ValidateCacheTags(ClientContext &context, BrevoraCatalog &catalog, const vector<CacheTag> &tags, bool &drop);
void DropCachedResult(ClientContext &context, const string &alias, const string &key);
//! False when the meta row could not be deleted.
bool DropCachedResult(Connection &connection, const string &alias, const string &key);
void TouchCachedResult(ClientContext &context, const string &alias, const string &key);

//! Replaces the meta and tag rows of `key` in one transaction; on any failure nothing of the
//! new entry remains (the result table is dropped too) and an I/O error is raised.
void WriteCacheEntry(Connection &connection, const string &alias, const string &key, int64_t now, int64_t est_bytes,
                     const vector<CacheTag> &tags);

//! Runs the statement into the result table and records the entry; false when the credentials
//! changed meanwhile. Raises I/O errors for failed stores.
bool StoreCachedResult(BrevoraResultCache &cache, ClientContext &context, BrevoraCacheAccount &account,
                       const string &alias, const string &key, const string &statement, const vector<CacheTag> &tags,
                       const string &ca_bundle);

//! Drops least recently used entries (then smallest key) while the estimated total exceeds
//! `limit`; a limit of 0 or less disables eviction. Never raises for SQL errors.
void EvictCachedResults(Connection &connection, const string &alias, int64_t limit);

} // namespace duckdb
