//===----------------------------------------------------------------------===//
// BrevoraCatalog: the engine catalog of one attached server catalog. It owns the server
// connection and the endpoint object over it until DETACH, and lists its schemas lazily.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "catalog/brevora_schema_set.hpp"
#include "duckdb.hpp"
#include "duckdb/catalog/catalog.hpp"
#include "duckdb/common/enums/access_mode.hpp"
#include "routing/brevora_forwarding.hpp"

namespace duckdb {

class BrevoraCatalog : public Catalog {
public:
	BrevoraCatalog(AttachedDatabase &db, string path, AccessMode access_mode, unique_ptr<BrevoraClient> client,
	               int64_t catalog_id, string catalog_name, bool storage_presigns);
	~BrevoraCatalog() override;

	void Initialize(bool load_builtin) override;
	string GetCatalogType() override {
		return "brevora";
	}
	optional_ptr<CatalogEntry> CreateSchema(CatalogTransaction transaction, CreateSchemaInfo &info) override;
	optional_ptr<SchemaCatalogEntry> LookupSchema(CatalogTransaction transaction, const EntryLookupInfo &schema_lookup,
	                                              OnEntryNotFound if_not_found) override;
	void ScanSchemas(ClientContext &context, std::function<void(SchemaCatalogEntry &)> callback) override;
	PhysicalOperator &PlanCreateTableAs(ClientContext &context, PhysicalPlanGenerator &planner, LogicalCreateTable &op,
	                                    PhysicalOperator &plan) override;
	PhysicalOperator &PlanInsert(ClientContext &context, PhysicalPlanGenerator &planner, LogicalInsert &op,
	                             optional_ptr<PhysicalOperator> plan) override;
	PhysicalOperator &PlanDelete(ClientContext &context, PhysicalPlanGenerator &planner, LogicalDelete &op,
	                             PhysicalOperator &plan) override;
	PhysicalOperator &PlanUpdate(ClientContext &context, PhysicalPlanGenerator &planner, LogicalUpdate &op,
	                             PhysicalOperator &plan) override;
	PhysicalOperator &PlanMergeInto(ClientContext &context, PhysicalPlanGenerator &planner, LogicalMergeInto &op,
	                                PhysicalOperator &plan) override;
	unique_ptr<LogicalOperator> BindCreateIndex(Binder &binder, CreateStatement &stmt, TableCatalogEntry &table,
	                                            unique_ptr<LogicalOperator> plan) override;
	unique_ptr<LogicalOperator> BindAlterAddIndex(Binder &binder, TableCatalogEntry &table_entry,
	                                              unique_ptr<LogicalOperator> plan, unique_ptr<CreateIndexInfo> create_info,
	                                              unique_ptr<AlterTableInfo> alter_info) override;
	DatabaseSize GetDatabaseSize(ClientContext &context) override;
	bool InMemory() override {
		return false;
	}
	string GetDBPath() override {
		return path;
	}
	void DropSchema(ClientContext &context, DropInfo &info) override;

	BrevoraApi &GetApi();
	//! The server-executed UPDATE, DELETE or MERGE INTO; it has no child.
	PhysicalOperator &PlanBrevoraFallback(PhysicalPlanGenerator &planner, BrevoraForwardingInfo info,
	                                      idx_t estimated_cardinality);
	BrevoraClient &GetClient();
	//! The client of a catalog whose type is "brevora"; the caller has checked the type.
	static BrevoraClient &GetClient(Catalog &catalog);
	//! True when statements on this catalog must be executed by the server.
	bool LocalExecutionDisabled(ClientContext &context);
	//! Keeps an entry alive for the rest of the context's transaction on this catalog.
	void PinEntry(CatalogTransaction transaction, shared_ptr<CatalogEntry> entry);
	void PinEntry(ClientContext &context, shared_ptr<CatalogEntry> entry);

	const string path;
	const AccessMode access_mode;
	unique_ptr<BrevoraClient> client;
	unique_ptr<BrevoraApi> api;
	const int64_t catalog_id;
	const string catalog_name;
	const bool storage_presigns;
	unique_ptr<BrevoraSchemaSet> schemas;
};

} // namespace duckdb
