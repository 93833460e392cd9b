/*
 * Presents a server table or view to the engine as a scan by the parquet extension's table
 * function, with several of its callbacks replaced. Building a scan copies the column list, binds
 * the function to a fixed path and, where the catalog's types are inexact, may write the types
 * found by the bind back into the entry, so later scans start from the corrected ones. That column
 * list is shared state, which the code here reads and changes under a lock. Cardinality is taken
 * from a cached snapshot and stays unset when none is found.
 */
#include "catalog/brevora_table_entry.hpp"

#include "client/brevora_client.hpp"
#include "client/brevora_redaction.hpp"
#include "catalog/brevora_catalog.hpp"
#include "scan/brevora_multi_file_list.hpp"
#include "scan/brevora_parquet_function.hpp"
#include "scan/brevora_scan_hooks.hpp"
#include "scan/brevora_scan_info.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/parser/tableref/table_function_ref.hpp"
#include "duckdb/storage/statistics/base_statistics.hpp"
#include "duckdb/storage/table_storage_info.hpp"

namespace duckdb {

BrevoraTableEntry::BrevoraTableEntry(Catalog &catalog, SchemaCatalogEntry &schema, CreateTableInfo &info,
                                     int64_t catalog_id, int64_t schema_id, int64_t table_id, bool types_exact,
                                     bool columns_restricted, bool is_view)
    : TableCatalogEntry(catalog, schema, info), catalog_id(catalog_id), schema_id(schema_id), table_id(table_id),
      types_exact(types_exact), columns_restricted(columns_restricted), is_view(is_view) {
}

BrevoraTableEntry::~BrevoraTableEntry() {
}

// Null tells the engine that the entry itself has no statistics; scans get theirs from the
// callback set in GetScanFunction.
unique_ptr<BaseStatistics> BrevoraTableEntry::GetStatistics(ClientContext &context, column_t column_id) {
	return nullptr;
}

// Returns the entry itself, so a caller can check and use it in one expression; a view throws
// instead.
BrevoraTableEntry &BrevoraTableEntry::RequireWritable() {
	if (is_view) {
		throw BinderException("\"%s\" is a view, and a view cannot be written to", name);
	}
	return *this;
}

// Copies under the lock because AdoptFileColumnTypes may be changing the types in another thread.
void BrevoraTableEntry::GetColumnNamesAndTypes(vector<string> &names, vector<LogicalType> &types) {
	lock_guard<mutex> guard(columns_lock);
	names.clear();
	types.clear();
	for (auto &column : columns.Logical()) {
		names.push_back(column.Name());
		types.push_back(column.Type());
	}
}

// Pairs columns by name, ignoring case, so order does not matter and a column absent from the file
// keeps its type. If the catalog says DECIMAL(18,3) and the file DECIMAL(10,2), the column becomes
// DECIMAL(10,2) with a warning; a repeat call finds the types equal and stays silent.
void BrevoraTableEntry::AdoptFileColumnTypes(const vector<string> &names, const vector<LogicalType> &types) {
	if (names.size() != types.size()) {
		return;
	}
	lock_guard<mutex> guard(columns_lock);
	case_insensitive_map_t<LogicalType> file_types;
	for (idx_t i = 0; i < names.size(); i++) {
		file_types[names[i]] = types[i];
	}
	for (idx_t i = 0; i < columns.LogicalColumnCount(); i++) {
		auto &column = columns.GetColumnMutable(LogicalIndex(i));
		auto found = file_types.find(column.Name());
		if (found == file_types.end() || found->second == column.Type()) {
			continue;
		}
		BrevoraWarn(StringUtil::Format(
		    "column \"%s.%s\" is typed %s by the catalog but %s in the Parquet file; using the file's type. The "
		    "server sent a parameter-less type_name with no precision/scale — upgrade the backend so /tables returns "
		    "a full `data_type` for this column.",
		    name, column.Name(), column.Type().ToString(), found->second.ToString()));
		column.SetType(found->second);
	}
}

TableFunction BrevoraTableEntry::GetScanFunction(ClientContext &context, unique_ptr<FunctionData> &bind_data) {
	auto function = GetParquetScanFunction(
	    context, "brevora scan: the parquet extension is required but is not loaded. Run INSTALL parquet; LOAD "
	             "parquet; before querying brevora tables.");
	auto &brevora_catalog = ParentCatalog().Cast<BrevoraCatalog>();
	function.get_multi_file_reader = BrevoraGetMultiFileReader;
	if (is_view || brevora_catalog.LocalExecutionDisabled(context)) {
		function.late_materialization = false;
	}
	function.statistics = BrevoraScanStatistics;
	function.get_partition_stats = BrevoraGetPartitionStats;
	// Saved before the next line overwrites it, since the scan info has to carry the parquet
	// function's own callback.
	auto file_virtual_columns = function.get_virtual_columns;
	function.get_virtual_columns = BrevoraGetVirtualColumns;
	function.get_bind_info = BrevoraGetBindInfo;

	vector<string> column_names;
	vector<LogicalType> column_types;
	GetColumnNamesAndTypes(column_names, column_types);
	auto info = make_shared_ptr<BrevoraScanInfo>(BrevoraCatalog::GetClient(brevora_catalog), catalog_id, schema_id,
	                                             table_id, std::move(column_names), std::move(column_types), this,
	                                             file_virtual_columns, types_exact, columns_restricted);
	info->is_view = is_view;
	function.function_info = info;

	vector<Value> inputs {Value(BREVORA_SCAN_PATH)};
	named_parameter_map_t named_parameters {{"can_have_nan", Value::BOOLEAN(true)}};
	vector<LogicalType> input_types;
	vector<string> input_names;
	TableFunctionRef ref;
	TableFunctionBindInput bind_input(inputs, named_parameters, input_types, input_names, info.get(), nullptr,
	                                  function, ref);
	vector<LogicalType> return_types;
	vector<string> names;
	bind_data = function.bind(context, bind_input, return_types, names);

	// Checked after the bind, which receives this same info object, so the earlier late
	// materialization test cannot cover it.
	if (info->protected_by_policy) {
		function.late_materialization = false;
	}
	// Under a policy the bound types are not written back to the shared entry.
	if (!types_exact && !info->protected_by_policy) {
		AdoptFileColumnTypes(names, return_types);
		vector<string> adopted_names;
		// The info took its copy of the types before the bind, so it is refreshed to agree with
		// the entry; names and their order have not changed.
		GetColumnNamesAndTypes(adopted_names, info->column_types);
	}
	return function;
}

TableStorageInfo BrevoraTableEntry::GetStorageInfo(ClientContext &context) {
	TableStorageInfo result;
	auto &listing = BrevoraCatalog::GetClient(ParentCatalog()).ListingCache();
	BrevoraTableSnapshot snapshot;
	string etag;
	if (!listing.Get(catalog_id, schema_id, table_id, snapshot, etag)) {
		return result;
	}
	// Zero or a negative estimate counts as unknown, which also keeps a negative from becoming a
	// huge unsigned number. An estimate of 1200 is returned as is; 0 falls through to the count
	// from the data files, and if that is not valid either, cardinality stays unset rather than 0.
	if (snapshot.row_count_estimate > 0) {
		result.cardinality = static_cast<idx_t>(snapshot.row_count_estimate);
		return result;
	}
	auto total = BrevoraMultiFileList::KnownRowCount(snapshot.data_files);
	if (total.IsValid()) {
		result.cardinality = total.GetIndex();
	}
	return result;
}

} // namespace duckdb
