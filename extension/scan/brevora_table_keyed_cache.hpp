//===----------------------------------------------------------------------===//
// What the three scan caches share: a map keyed by (catalog, schema, table) under one mutex,
// and a generation counter that every erase raises. A caller that takes every entry out
// (a credential refresh) puts them back only if the generation is unchanged, so an entry
// invalidated meanwhile never comes back.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb/common/mutex.hpp"
#include "scan/brevora_table_key.hpp"

#include <unordered_map>

namespace duckdb {

template <class VALUE>
class BrevoraTableKeyedCache {
public:
	using Map = std::unordered_map<BrevoraTableKey, VALUE, BrevoraTableKeyHash>;
	struct TakenEntries {
		Map entries;
		uint64_t generation = 0;
	};

	void Erase(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
		lock_guard<mutex> guard(lock);
		generation++;
		entries.erase(BrevoraTableKey {catalog_id, schema_id, table_id});
	}

	TakenEntries TakeEntries() {
		lock_guard<mutex> guard(lock);
		TakenEntries taken;
		taken.entries = std::move(entries);
		entries = Map();
		taken.generation = generation;
		return taken;
	}

	void RestoreEntries(TakenEntries taken) {
		lock_guard<mutex> guard(lock);
		if (taken.generation != generation) {
			return;
		}
		for (auto &entry : taken.entries) {
			if (entries.size() >= max_tables) {
				break;
			}
			// emplace keeps an entry stored after the take.
			entries.emplace(entry.first, std::move(entry.second));
		}
	}

	uint64_t Generation() {
		lock_guard<mutex> guard(lock);
		return generation;
	}

	idx_t Size() {
		lock_guard<mutex> guard(lock);
		return entries.size();
	}

protected:
	explicit BrevoraTableKeyedCache(idx_t max_tables) : max_tables(max_tables) {
	}

	mutex lock;
	Map entries;
	uint64_t generation = 0;
	const idx_t max_tables;
};

} // namespace duckdb
