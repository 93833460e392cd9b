//===----------------------------------------------------------------------===//
// BrevoraTransactionManager: opens the transactions of one attached brevora catalog. Every
// start brings the catalog's credentials up to date with the secret it was attached with.
//===----------------------------------------------------------------------===//
#pragma once

#include "catalog/brevora_transaction.hpp"
#include "duckdb.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/transaction/transaction_manager.hpp"

namespace duckdb {

class BrevoraCatalog;

class BrevoraTransactionManager : public TransactionManager {
public:
	BrevoraTransactionManager(AttachedDatabase &db, BrevoraCatalog &catalog);
	~BrevoraTransactionManager() override;

	Transaction &StartTransaction(ClientContext &context) override;
	ErrorData CommitTransaction(ClientContext &context, Transaction &transaction) override;
	void RollbackTransaction(Transaction &transaction) override;
	void Checkpoint(ClientContext &context, bool force = false) override;

private:
	BrevoraCatalog &catalog;
	mutex transactions_lock;
	unordered_map<Transaction *, unique_ptr<BrevoraTransaction>> transactions;
};

} // namespace duckdb
