/*
 * Holds a shared pointer to each pinned catalog entry for as long as the transaction object lives.
 */
#include "catalog/brevora_transaction.hpp"

#include "duckdb/catalog/catalog_entry.hpp"

namespace duckdb {

BrevoraTransaction::BrevoraTransaction(TransactionManager &manager, ClientContext &context, BrevoraCatalog &catalog)
    : Transaction(manager, context), catalog(catalog) {
}

BrevoraTransaction::~BrevoraTransaction() {
}

void BrevoraTransaction::Pin(shared_ptr<CatalogEntry> entry) {
	if (!entry) {
		return;
	}
	lock_guard<mutex> guard(pins_lock);
	auto key = entry.get();
	// Keyed by address, so pinning an entry again leaves the first pin in place.
	pins.emplace(key, std::move(entry));
}

} // namespace duckdb
