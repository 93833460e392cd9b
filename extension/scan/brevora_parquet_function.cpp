/*
 * Looks up the engine's parquet_scan in the system catalog, after one attempt to autoload the
 * parquet extension, and picks the overload that takes a single VARCHAR path.
 */
#include "scan/brevora_parquet_function.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry/table_function_catalog_entry.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/database.hpp"
#include "duckdb/main/extension_helper.hpp"

namespace duckdb {

TableFunction GetParquetScanFunction(ClientContext &context, const string &missing_message) {
	auto &db = DatabaseInstance::GetDatabase(context);
	if (!db.ExtensionIsLoaded("parquet")) {
		// Obeys the engine's own autoload settings; a failure shows as the missing entry below.
		ExtensionHelper::TryAutoLoadExtension(context, "parquet");
	}
	auto entry = Catalog::GetEntry<TableFunctionCatalogEntry>(context, SYSTEM_CATALOG, DEFAULT_SCHEMA, "parquet_scan",
	                                                          OnEntryNotFound::RETURN_NULL);
	if (!entry) {
		throw InvalidInputException(missing_message);
	}
	// Handed back by value, so a caller can set its own hooks and function_info on the copy while
	// the catalog entry stays as it was.
	return entry->functions.GetFunctionByArguments(context, {LogicalType::VARCHAR});
}

} // namespace duckdb
