#include "catalog/brevora_table_entry.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/storage/table_storage_info.hpp"
#include "duckdb/storage/statistics/base_statistics.hpp"

namespace duckdb {

BrevoraTableEntry::BrevoraTableEntry(Catalog &catalog, SchemaCatalogEntry &schema, CreateTableInfo &info,
                                     int64_t catalog_id, int64_t schema_id, int64_t table_id, bool types_exact,
                                     bool columns_restricted, bool is_view)
    : TableCatalogEntry(catalog, schema, info), catalog_id(catalog_id), schema_id(schema_id), table_id(table_id),
      types_exact(types_exact), columns_restricted(columns_restricted), is_view(is_view) {
}

BrevoraTableEntry::~BrevoraTableEntry() {
}

unique_ptr<BaseStatistics> BrevoraTableEntry::GetStatistics(ClientContext &context, column_t column_id) {
	return nullptr;
}

TableFunction BrevoraTableEntry::GetScanFunction(ClientContext &context, unique_ptr<FunctionData> &bind_data) {
	// Refused at bind, before anything runs: reading table data arrives with the scan binding.
	throw NotImplementedException("Reading brevora table \"%s\" is not supported by this build of the brevora "
	                              "extension yet.",
	                              name);
}

TableStorageInfo BrevoraTableEntry::GetStorageInfo(ClientContext &context) {
	return TableStorageInfo();
}

} // namespace duckdb
