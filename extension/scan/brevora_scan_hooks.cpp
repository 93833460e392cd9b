/*
 * Answers the engine's planning questions about a brevora scan from its scan info, scan state and
 * file list. The hooks that get bind data reach these through dynamic_cast, and when a link is
 * missing they fall back to a neutral answer: no statistics, no partitions, only the rowid column,
 * or external bind information. The optimizer may rely on statistics and exact counts, so they are
 * given only when the snapshot's figures cover the files.
 */
#include "scan/brevora_scan_hooks.hpp"

#include "catalog/brevora_table_entry.hpp"
#include "scan/brevora_multi_file_list.hpp"
#include "scan/brevora_multi_file_reader.hpp"
#include "scan/brevora_scan_info.hpp"
#include "scan/brevora_stats_pruning.hpp"

#include "duckdb/common/multi_file/multi_file_states.hpp"
#include "duckdb/function/table/table_scan.hpp"
#include "duckdb/storage/statistics/base_statistics.hpp"

namespace duckdb {

unique_ptr<MultiFileReader> BrevoraGetMultiFileReader(const TableFunction &function) {
	return make_uniq<BrevoraMultiFileReader>(function.function_info);
}

// Null for bind data that is null, is not a multi-file scan's, or holds another reader;
// dynamic_cast of a null pointer gives null, so callers need no check of their own.
static optional_ptr<const BrevoraMultiFileReader> ReaderOf(const FunctionData *bind_data) {
	auto data = dynamic_cast<const MultiFileBindData *>(bind_data);
	if (!data || !data->multi_file_reader) {
		return nullptr;
	}
	return dynamic_cast<const BrevoraMultiFileReader *>(data->multi_file_reader.get());
}

unique_ptr<BaseStatistics> BrevoraScanStatistics(ClientContext &context, const FunctionData *bind_data,
                                                 column_t column_index) {
	auto reader = ReaderOf(bind_data);
	if (!reader || !reader->scan_state) {
		return nullptr;
	}
	auto scan_info = dynamic_cast<BrevoraScanInfo *>(reader->function_info.get());
	// Virtual column ids such as the rowid's lie far above the real columns, so this range check
	// also turns them away.
	if (!scan_info || column_index >= scan_info->column_names.size() ||
	    column_index >= scan_info->column_types.size()) {
		return nullptr;
	}
	auto &name = scan_info->column_names[column_index];
	auto &type = scan_info->column_types[column_index];
	auto &files = reader->scan_state->data_files;
	if (!IsStatisticsCapableType(type) || files.empty()) {
		return nullptr;
	}
	unique_ptr<BaseStatistics> merged;
	for (auto &file : files) {
		auto stats = file.column_stats.find(name);
		// The merged range must hold for the whole table. A file without statistics for the column
		// could contain other values, so one such file leaves the column with none.
		if (stats == file.column_stats.end()) {
			return nullptr;
		}
		// A file with only nulls has no minimum or maximum to add. If all files are like that,
		// merged stays null and no statistics are returned.
		if (ColumnAllNull(stats->second, file)) {
			continue;
		}
		if (!stats->second.has_min_max) {
			return nullptr;
		}
		auto file_stats = BuildColumnStatistics(file, name, type);
		if (!file_stats) {
			return nullptr;
		}
		if (merged) {
			merged->Merge(*file_stats);
		} else {
			merged = std::move(file_stats);
		}
	}
	return merged;
}

vector<PartitionStatistics> BrevoraGetPartitionStats(ClientContext &context, GetPartitionStatsInput &input) {
	vector<PartitionStatistics> result;
	auto data = dynamic_cast<const MultiFileBindData *>(input.bind_data.get());
	if (!data || !data->file_list) {
		return result;
	}
	auto list = dynamic_cast<BrevoraMultiFileList *>(data->file_list.get());
	if (!list || !list->ScanInfo().types_exact) {
		return result;
	}
	// A scan the server executes answers with the server's rows, not the snapshot's files: a
	// count folded from the files here would skip the server (and its row-level policy).
	if (ClassifyScanRouting(context, list->ScanInfo()) != 0) {
		return result;
	}
	// The engine of this version has no per-partition column statistics: each file gives its
	// row count only.
	bool has_deletes = !list->DeleteFiles().empty();
	// A record_count of 100 gives an exact 100 without delete files and an approximate 100 with
	// them, since it still includes deleted rows and nothing here assigns those to a file. A count
	// below 1 becomes an approximate 0, so the file is not taken as known to be empty.
	for (auto &file : list->DataFiles()) {
		PartitionStatistics partition;
		partition.row_start = 0;
		partition.count = file.record_count > 0 ? static_cast<idx_t>(file.record_count) : 0;
		partition.count_type =
		    has_deletes || file.record_count < 1 ? CountType::COUNT_APPROXIMATE : CountType::COUNT_EXACT;
		result.push_back(partition);
	}
	return result;
}

virtual_column_map_t BrevoraGetVirtualColumns(ClientContext &context, optional_ptr<FunctionData> bind_data) {
	virtual_column_map_t result;
	auto data = bind_data ? dynamic_cast<MultiFileBindData *>(bind_data.get()) : nullptr;
	auto reader = ReaderOf(bind_data.get());
	if (data && reader) {
		auto scan_info = dynamic_cast<BrevoraScanInfo *>(reader->function_info.get());
		if (scan_info && scan_info->file_virtual_columns) {
			result = scan_info->file_virtual_columns(context, bind_data);
		}
	}
	// A rowid entry the file's own hook supplied is kept; the BIGINT one only fills the gap.
	if (result.find(COLUMN_IDENTIFIER_ROW_ID) == result.end()) {
		result.insert(make_pair(COLUMN_IDENTIFIER_ROW_ID, TableColumn("rowid", LogicalType::BIGINT)));
	}
	// The bind data gets the same map that is returned, so the two agree.
	if (data) {
		data->virtual_columns = result;
	}
	return result;
}

BindInfo BrevoraGetBindInfo(const optional_ptr<FunctionData> bind_data) {
	optional_ptr<FunctionData> data = bind_data;
	auto scan_info = GetBrevoraScanInfo(data.get());
	// Naming the table entry ties the scan to its catalog table; without one it is reported as a
	// plain external scan.
	if (scan_info && scan_info->table_entry) {
		return BindInfo(*scan_info->table_entry);
	}
	return BindInfo(ScanType::EXTERNAL);
}

} // namespace duckdb
