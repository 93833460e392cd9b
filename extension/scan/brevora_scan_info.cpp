/*
 * Carries what a brevora scan knows about its table, finds it again from the engine's bind data,
 * and decides whether the scan may read files locally. The info travels as the reader's
 * function_info, so the way back leads from bind data to reader to info.
 */
#include "scan/brevora_scan_info.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "scan/brevora_multi_file_reader.hpp"

#include "duckdb/common/multi_file/multi_file_states.hpp"

namespace duckdb {

BrevoraScanInfo::BrevoraScanInfo(BrevoraClient &client_p, int64_t catalog_id_p, int64_t schema_id_p,
                                 int64_t table_id_p, vector<string> column_names_p,
                                 vector<LogicalType> column_types_p, optional_ptr<BrevoraTableEntry> table_entry_p,
                                 table_function_get_virtual_columns_t file_virtual_columns_p, bool types_exact_p,
                                 bool columns_restricted_p)
    : client(client_p), catalog_id(catalog_id_p), schema_id(schema_id_p), table_id(table_id_p),
      column_names(std::move(column_names_p)), column_types(std::move(column_types_p)), table_entry(table_entry_p),
      file_virtual_columns(file_virtual_columns_p), types_exact(types_exact_p),
      columns_restricted(columns_restricted_p) {
}

BrevoraScanInfo::~BrevoraScanInfo() {
}

// Null as soon as one link is missing or of another type, so it can be called with the bind data
// of a foreign scan.
BrevoraScanInfo *GetBrevoraScanInfo(FunctionData *bind_data) {
	if (!bind_data) {
		return nullptr;
	}
	auto multi_file_data = dynamic_cast<MultiFileBindData *>(bind_data);
	if (!multi_file_data || !multi_file_data->multi_file_reader) {
		return nullptr;
	}
	auto reader = dynamic_cast<BrevoraMultiFileReader *>(multi_file_data->multi_file_reader.get());
	if (!reader || !reader->function_info) {
		return nullptr;
	}
	return dynamic_cast<BrevoraScanInfo *>(reader->function_info.get());
}

// The catalog setting is tested first, so it is the reason reported when a policy applies too.
// READ_LOCALLY has to be 0, because BrevoraGetPartitionStats takes any other value as a scan the
// server runs.
int ClassifyScanRouting(ClientContext &context, BrevoraScanInfo &info) {
	// Without a table entry there is no catalog to ask, and the policy flag alone decides.
	if (info.table_entry) {
		auto &catalog = info.table_entry->ParentCatalog().Cast<BrevoraCatalog>();
		if (catalog.LocalExecutionDisabled(context)) {
			return static_cast<int>(BrevoraScanRouting::LOCAL_EXECUTION_DISABLED);
		}
	}
	if (info.protected_by_policy) {
		return static_cast<int>(BrevoraScanRouting::PROTECTED_BY_POLICY);
	}
	return static_cast<int>(BrevoraScanRouting::READ_LOCALLY);
}

} // namespace duckdb
