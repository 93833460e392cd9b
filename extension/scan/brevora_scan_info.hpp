//===----------------------------------------------------------------------===//
// BrevoraScanInfo: what one bound scan of a brevora table knows about itself. Every later stage
// reads it: the file list, pruning, the file system and the optimizer step that decides
// whether the scan may read object storage at all.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/function/table_function.hpp"

namespace duckdb {

class BrevoraClient;
class BrevoraTableEntry;

//! The one path a brevora scan binds parquet_scan to; the real files come from the server.
static constexpr const char *BREVORA_SCAN_PATH = "brevora://internal/scan";

struct BrevoraScanInfo : public TableFunctionInfo {
	BrevoraScanInfo(BrevoraClient &client, int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                vector<string> column_names, vector<LogicalType> column_types,
	                optional_ptr<BrevoraTableEntry> table_entry,
	                table_function_get_virtual_columns_t file_virtual_columns, bool types_exact,
	                bool columns_restricted);
	~BrevoraScanInfo() override;

	//! Owned by the catalog, which outlives every plan that binds one of its tables.
	BrevoraClient &client;
	int64_t catalog_id;
	int64_t schema_id;
	int64_t table_id;
	vector<string> column_names;
	vector<LogicalType> column_types;
	optional_ptr<BrevoraTableEntry> table_entry;
	//! The virtual-column hook parquet_scan had before ours replaced it; may be null.
	table_function_get_virtual_columns_t file_virtual_columns;
	bool types_exact;
	bool columns_restricted;
	bool is_view = false;
	//! Set while binding when the server will only serve this table through SQL.
	bool protected_by_policy = false;
};

//! How a scan must be executed.
enum class BrevoraScanRouting : int { READ_LOCALLY = 0, LOCAL_EXECUTION_DISABLED = 1, PROTECTED_BY_POLICY = 2 };

//! The scan info of a bound brevora scan, or null when `bind_data` is not one.
BrevoraScanInfo *GetBrevoraScanInfo(FunctionData *bind_data);

//! 0: read the table locally; 1: local execution is disabled for its catalog; 2: a row-level
//! policy protects the table. A disabled catalog wins over protection.
int ClassifyScanRouting(ClientContext &context, BrevoraScanInfo &info);

} // namespace duckdb
