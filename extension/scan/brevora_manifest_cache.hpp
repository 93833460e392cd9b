//===----------------------------------------------------------------------===//
// The decoded manifest of each table's current snapshot, shared with the scans that read it.
// At most 64 tables; a full cache refuses new tables instead of evicting old ones.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb/common/mutex.hpp"
#include "scan/brevora_decoded_manifest.hpp"
#include "scan/brevora_table_key.hpp"

#include <unordered_map>

namespace duckdb {

class BrevoraManifestCache {
public:
	static constexpr idx_t MAX_TABLES = 64;

	struct Entry {
		int64_t snapshot_id = 0;
		shared_ptr<BrevoraDecodedManifest> manifest;
	};
	using Map = std::unordered_map<BrevoraTableKey, Entry, BrevoraTableKeyHash>;
	struct TakenEntries {
		Map entries;
		uint64_t generation = 0;
	};

	//! The stored manifest when it belongs to `snapshot_id`, else null.
	shared_ptr<BrevoraDecodedManifest> Get(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                       int64_t snapshot_id);
	void Put(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
	         shared_ptr<BrevoraDecodedManifest> manifest);
	void Erase(int64_t catalog_id, int64_t schema_id, int64_t table_id);
	TakenEntries TakeEntries();
	void RestoreEntries(TakenEntries taken);

	uint64_t Generation();
	idx_t Size();

private:
	mutex lock;
	Map entries;
	uint64_t generation = 0;
};

} // namespace duckdb
