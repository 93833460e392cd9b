//===----------------------------------------------------------------------===//
// BrevoraStorageExtension: what ATTACH ... (TYPE brevora) reaches. Its attach function is the
// only place where a server connection is created.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_client.hpp"
#include "duckdb.hpp"
#include "duckdb/storage/storage_extension.hpp"

namespace duckdb {

class BrevoraCatalog;
class KeyValueSecret;
struct SecretEntry;

class BrevoraStorageExtension : public StorageExtension {
public:
	BrevoraStorageExtension();
	~BrevoraStorageExtension() override;
};

unique_ptr<Catalog> AttachBrevoraCatalog(optional_ptr<StorageExtensionInfo> storage_info, ClientContext &context,
                                         AttachedDatabase &db, const string &name, AttachInfo &info,
                                         AttachOptions &options);
unique_ptr<TransactionManager> CreateBrevoraTransactionManager(optional_ptr<StorageExtensionInfo> storage_info,
                                                               AttachedDatabase &db, Catalog &catalog);
unique_ptr<BrevoraClient> BuildBrevoraClient(DatabaseInstance &db, const SecretEntry &secret_entry,
                                             const KeyValueSecret &secret, bool auto_commit,
                                             const string &attach_name);
//! The catalog named by the CATALOG option (the first listed of that name, ignoring case), or
//! the only one listed.
const BrevoraCatalogInfo &ChooseCatalog(const vector<BrevoraCatalogInfo> &catalogs, const string &wanted);
//! Every attached brevora catalog of the connection, each with its transaction started.
vector<reference<BrevoraCatalog>> GetAttachedBrevoraCatalogs(ClientContext &context);

} // namespace duckdb
