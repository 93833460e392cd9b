//===----------------------------------------------------------------------===//
// BrevoraTransaction: a transaction on a brevora catalog. It carries no data (the server applies
// every change when it is requested); it keeps the catalog entries its statements looked up
// alive until it ends, since the engine holds them by plain reference.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/transaction/transaction.hpp"

namespace duckdb {

class BrevoraCatalog;
class CatalogEntry;

class BrevoraTransaction : public Transaction {
public:
	BrevoraTransaction(TransactionManager &manager, ClientContext &context, BrevoraCatalog &catalog);
	~BrevoraTransaction() override;

	void Pin(shared_ptr<CatalogEntry> entry);

	BrevoraCatalog &catalog;

private:
	mutex pins_lock;
	unordered_map<CatalogEntry *, shared_ptr<CatalogEntry>> pins;
};

} // namespace duckdb
