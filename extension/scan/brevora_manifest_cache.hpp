//===----------------------------------------------------------------------===//
// The decoded manifest of each table's current snapshot, shared with the scans that read it.
// At most 64 tables; a full cache refuses new tables instead of evicting old ones.
//===----------------------------------------------------------------------===//
#pragma once

#include "scan/brevora_decoded_manifest.hpp"
#include "scan/brevora_table_keyed_cache.hpp"

#include <unordered_map>

namespace duckdb {

struct BrevoraManifestEntry {
	int64_t snapshot_id = 0;
	shared_ptr<BrevoraDecodedManifest> manifest;
};

class BrevoraManifestCache : public BrevoraTableKeyedCache<BrevoraManifestEntry> {
public:
	static constexpr idx_t MAX_TABLES = 64;
	using Entry = BrevoraManifestEntry;

	BrevoraManifestCache() : BrevoraTableKeyedCache(MAX_TABLES) {
	}

	//! The stored manifest when it belongs to `snapshot_id`, else null.
	shared_ptr<BrevoraDecodedManifest> Get(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                       int64_t snapshot_id);
	void Put(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
	         shared_ptr<BrevoraDecodedManifest> manifest);
};

} // namespace duckdb
