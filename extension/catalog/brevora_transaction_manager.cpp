#include "catalog/brevora_transaction_manager.hpp"

#include "catalog/brevora_catalog.hpp"

#include "duckdb/common/error_data.hpp"

namespace duckdb {

BrevoraTransactionManager::BrevoraTransactionManager(AttachedDatabase &db, BrevoraCatalog &catalog)
    : TransactionManager(db), catalog(catalog) {
}

BrevoraTransactionManager::~BrevoraTransactionManager() {
}

Transaction &BrevoraTransactionManager::StartTransaction(ClientContext &context) {
	// A re-created secret, a dropped one or one now naming another endpoint takes effect here,
	// before anything of the statement reaches the server.
	catalog.GetClient().RefreshCredentials();
	auto transaction = make_uniq<BrevoraTransaction>(*this, context, catalog);
	auto &result = *transaction;
	lock_guard<mutex> guard(transactions_lock);
	transactions[&result] = std::move(transaction);
	return result;
}

ErrorData BrevoraTransactionManager::CommitTransaction(ClientContext &context, Transaction &transaction) {
	unique_ptr<BrevoraTransaction> ended;
	{
		lock_guard<mutex> guard(transactions_lock);
		auto entry = transactions.find(&transaction);
		if (entry != transactions.end()) {
			ended = std::move(entry->second);
			transactions.erase(entry);
		}
	}
	// Destroyed outside the lock: releasing pinned entries may free whole schemas.
	ended.reset();
	return ErrorData();
}

void BrevoraTransactionManager::RollbackTransaction(Transaction &transaction) {
	unique_ptr<BrevoraTransaction> ended;
	{
		lock_guard<mutex> guard(transactions_lock);
		auto entry = transactions.find(&transaction);
		if (entry != transactions.end()) {
			ended = std::move(entry->second);
			transactions.erase(entry);
		}
	}
}

void BrevoraTransactionManager::Checkpoint(ClientContext &context, bool force) {
}

} // namespace duckdb
