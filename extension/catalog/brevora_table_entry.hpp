//===----------------------------------------------------------------------===//
// BrevoraTableEntry: the catalog entry of one server table (or of a view read through the
// server). Binding it hands the engine its own parquet_scan, reading the table's snapshot files
// through the brevora multi-file reader.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/catalog/catalog_entry/table_catalog_entry.hpp"
#include "duckdb/common/mutex.hpp"

namespace duckdb {

class BrevoraTableEntry : public TableCatalogEntry {
public:
	BrevoraTableEntry(Catalog &catalog, SchemaCatalogEntry &schema, CreateTableInfo &info, int64_t catalog_id,
	                  int64_t schema_id, int64_t table_id, bool types_exact, bool columns_restricted, bool is_view);
	~BrevoraTableEntry() override;

	unique_ptr<BaseStatistics> GetStatistics(ClientContext &context, column_t column_id) override;
	TableFunction GetScanFunction(ClientContext &context, unique_ptr<FunctionData> &bind_data) override;
	TableStorageInfo GetStorageInfo(ClientContext &context) override;

	//! The entry itself; a view entry refuses to be written to.
	BrevoraTableEntry &RequireWritable();
	//! Takes the types the Parquet files store for columns whose catalog type was only guessed.
	void AdoptFileColumnTypes(const vector<string> &names, const vector<LogicalType> &types);
	//! The column names and types as currently bound, read under the columns lock.
	void GetColumnNamesAndTypes(vector<string> &names, vector<LogicalType> &types);

	const int64_t catalog_id;
	const int64_t schema_id;
	const int64_t table_id;
	const bool types_exact;
	const bool columns_restricted;
	const bool is_view;

private:
	mutex columns_lock;
};

} // namespace duckdb
