//===----------------------------------------------------------------------===//
// A table's current snapshot id as the server says it now: for the snapshot functions (a name
// written by the user) and for the result cache (ids of a table it stored a result of). A
// table that is gone or protected is an answer, not an error.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraCatalog;

enum class SnapshotFetchStatus : uint8_t { OK, NOT_FOUND, PROTECTED };

struct SnapshotFetchResult {
	SnapshotFetchStatus status = SnapshotFetchStatus::OK;
	//! Meaningful only with OK.
	int64_t snapshot_id = 0;
};

struct ResolvedSnapshotTable {
	int64_t catalog_id = 0;
	int64_t schema_id = 0;
	int64_t table_id = 0;
	int64_t snapshot_id = 0;
	string endpoint;
};

//! With `use_listing_cache` a fresh enough listing entry answers without a request; otherwise
//! the server is asked, sending the cached entry's ETag so an unchanged table costs a 304.
SnapshotFetchResult FetchCurrentSnapshotId(ClientContext &context, BrevoraCatalog &catalog, int64_t catalog_id,
                                           int64_t schema_id, int64_t table_id, bool use_listing_cache);

//! Resolves a table name as SQL would and asks for its current snapshot. False when the server
//! reports the table gone (its schema's listing is then reloaded) or protected.
bool ResolveSnapshotTable(ClientContext &context, const string &name, ResolvedSnapshotTable &resolved);

} // namespace duckdb
