//===----------------------------------------------------------------------===//
// BrevoraTableEntry: the catalog entry of one server table (or of a view read through the
// server). It carries the server ids the scan and the schema changes need.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/catalog/catalog_entry/table_catalog_entry.hpp"

namespace duckdb {

class BrevoraTableEntry : public TableCatalogEntry {
public:
	BrevoraTableEntry(Catalog &catalog, SchemaCatalogEntry &schema, CreateTableInfo &info, int64_t catalog_id,
	                  int64_t schema_id, int64_t table_id, bool types_exact, bool columns_restricted, bool is_view);
	~BrevoraTableEntry() override;

	unique_ptr<BaseStatistics> GetStatistics(ClientContext &context, column_t column_id) override;
	TableFunction GetScanFunction(ClientContext &context, unique_ptr<FunctionData> &bind_data) override;
	TableStorageInfo GetStorageInfo(ClientContext &context) override;

	const int64_t catalog_id;
	const int64_t schema_id;
	const int64_t table_id;
	const bool types_exact;
	const bool columns_restricted;
	const bool is_view;
};

} // namespace duckdb
