/*
 * Maps ids to parked batches under one mutex, shared by the whole process. Get returns a copy
 * holding a shared pointer to the rows, so a later Erase cannot free them under a reader.
 */
#include "insert/brevora_pending_insert_registry.hpp"

namespace duckdb {

PendingInsertRegistry &PendingInsertRegistry::Instance() {
	static PendingInsertRegistry registry;
	return registry;
}

int64_t PendingInsertRegistry::Register(PendingInsertBatch batch) {
	auto id = next_id.fetch_add(1);
	lock_guard<mutex> guard(lock);
	batches[id] = std::move(batch);
	return id;
}

PendingInsertBatch PendingInsertRegistry::Get(int64_t id) {
	lock_guard<mutex> guard(lock);
	auto found = batches.find(id);
	if (found == batches.end()) {
		return PendingInsertBatch();
	}
	return found->second;
}

void PendingInsertRegistry::Erase(int64_t id) {
	lock_guard<mutex> guard(lock);
	batches.erase(id);
}

PendingInsertGuard::~PendingInsertGuard() {
	if (!armed) {
		return;
	}
	try {
		// Locking the mutex can throw, and an exception leaving a destructor would end the
		// process.
		PendingInsertRegistry::Instance().Erase(id);
	} catch (...) {
	}
}

} // namespace duckdb
