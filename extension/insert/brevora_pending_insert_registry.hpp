//===----------------------------------------------------------------------===//
// PendingInsertRegistry: the rows of an insert, parked under a fresh id while the insert's own
// internal COPY reads them back through __brevora_pending_insert(id). Ids rise from 1 and are
// never reused in a process; the rows are shared, never copied. An entry can be read only from
// the connection that registered it, so no other statement can see another insert's rows.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/types/column/column_data_collection.hpp"
#include "duckdb/common/unordered_map.hpp"

#include <atomic>

namespace duckdb {

struct PendingInsertBatch {
	shared_ptr<ColumnDataCollection> rows;
	vector<string> column_names;
	vector<LogicalType> column_types;
	//! The only connection allowed to bind the batch (the insert's internal one).
	connection_t reader = DConstants::INVALID_INDEX;
};

class PendingInsertRegistry {
public:
	static PendingInsertRegistry &Instance();

	int64_t Register(PendingInsertBatch batch);
	//! An empty batch (no rows) when the id is not registered.
	PendingInsertBatch Get(int64_t id);
	void Erase(int64_t id);

private:
	mutex lock;
	unordered_map<int64_t, PendingInsertBatch> batches;
	std::atomic<int64_t> next_id {1};
};

//! Erases its id when destroyed while armed; never raises, since it runs while unwinding.
class PendingInsertGuard {
public:
	explicit PendingInsertGuard(int64_t id) : id(id) {
	}
	~PendingInsertGuard();
	PendingInsertGuard(const PendingInsertGuard &) = delete;
	PendingInsertGuard &operator=(const PendingInsertGuard &) = delete;

	void Disarm() {
		armed = false;
	}

private:
	int64_t id;
	bool armed = true;
};

} // namespace duckdb
