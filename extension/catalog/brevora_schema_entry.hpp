//===----------------------------------------------------------------------===//
// BrevoraSchemaEntry: one schema of an attached server catalog. Resolves table and view names
// through its two lazily listed sets and carries the schema changes a brevora catalog accepts to
// the server; every change is sent first and the local sets follow only after it succeeded.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_records.hpp"
#include "catalog/brevora_table_set.hpp"
#include "views/brevora_view_set.hpp"
#include "duckdb.hpp"
#include "duckdb/catalog/catalog_entry/schema_catalog_entry.hpp"

namespace duckdb {

class BrevoraCatalog;

class BrevoraSchemaEntry : public SchemaCatalogEntry {
public:
	BrevoraSchemaEntry(BrevoraCatalog &catalog, CreateSchemaInfo &info, int64_t schema_id);
	~BrevoraSchemaEntry() override;

	void Scan(CatalogType type, const std::function<void(CatalogEntry &)> &callback) override;
	void Scan(ClientContext &context, CatalogType type, const std::function<void(CatalogEntry &)> &callback) override;
	optional_ptr<CatalogEntry> CreateIndex(CatalogTransaction transaction, CreateIndexInfo &info,
	                                       TableCatalogEntry &table) override;
	optional_ptr<CatalogEntry> CreateFunction(CatalogTransaction transaction, CreateFunctionInfo &info) override;
	optional_ptr<CatalogEntry> CreateTable(CatalogTransaction transaction, BoundCreateTableInfo &info) override;
	optional_ptr<CatalogEntry> CreateView(CatalogTransaction transaction, CreateViewInfo &info) override;
	optional_ptr<CatalogEntry> CreateSequence(CatalogTransaction transaction, CreateSequenceInfo &info) override;
	optional_ptr<CatalogEntry> CreateTableFunction(CatalogTransaction transaction,
	                                               CreateTableFunctionInfo &info) override;
	optional_ptr<CatalogEntry> CreateCopyFunction(CatalogTransaction transaction,
	                                              CreateCopyFunctionInfo &info) override;
	optional_ptr<CatalogEntry> CreatePragmaFunction(CatalogTransaction transaction,
	                                                CreatePragmaFunctionInfo &info) override;
	optional_ptr<CatalogEntry> CreateCollation(CatalogTransaction transaction, CreateCollationInfo &info) override;
	optional_ptr<CatalogEntry> CreateType(CatalogTransaction transaction, CreateTypeInfo &info) override;
	optional_ptr<CatalogEntry> LookupEntry(CatalogTransaction transaction, const EntryLookupInfo &lookup_info) override;
	void DropEntry(ClientContext &context, DropInfo &info) override;
	void Alter(CatalogTransaction transaction, AlterInfo &info) override;

	//! The refusals of CREATE INDEX and of the ALTER TABLE forms the server has no endpoint for; the
	//! catalog raises them too, while binding, before the engine's index binder touches the scan.
	static NotImplementedException CreateIndexRefusal();
	static NotImplementedException AlterTableRefusal();

	//! CREATE TABLE without the checks of a declared column: CREATE TABLE AS creates its tables
	//! here. A creation whose answer was lost counts as done when the server lists the name.
	optional_ptr<CatalogEntry> CreateServerTable(CatalogTransaction transaction, BoundCreateTableInfo &info);
	//! catalog.schema.name, each part quoted where it needs to be.
	string QualifiedName(const string &entry_name);

	//! The next table lookup lists the schema's tables from the server again.
	static void InvalidateTables(BrevoraSchemaEntry &schema);

	BrevoraCatalog &GetBrevoraCatalog();

	const int64_t schema_id;
	unique_ptr<BrevoraTableSet> tables;
	unique_ptr<BrevoraViewSet> views;

private:
	//! A name the last listing left out because of its definition is refused with the reason.
	void ThrowIfRefused(BrevoraCatalogSet &set, const string &kind, const string &entry_name);
	void AlterTable(ClientContext &context, AlterTableInfo &info);
	void SetComment(ClientContext &context, AlterInfo &info);
	void DropTableOrView(ClientContext &context, DropInfo &info, bool is_view);
};

//! A column as sent to the server: its name and engine type; nullable, nothing else.
BrevoraColumnInfo MakeSentColumn(const string &name, const LogicalType &type);

} // namespace duckdb
