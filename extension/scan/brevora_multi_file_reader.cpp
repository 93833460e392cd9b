/*
 * Adapts the engine's multi-file Parquet reading to Brevora tables. CreateFileList supplies the
 * list, Bind takes the schema from the catalog where it can, and ComplexFilterPushdown drops files
 * by their statistics before execution. At run time InitializeGlobalState sets up the read-ahead,
 * FinalizeBind checks each file's column types and attaches its positional deletes, and
 * InitializeReader gives the statistics a last chance to skip the file. Deletes arrive through the
 * scan state, which the file list fills while signing, so a file has to come from the list before
 * its deletes can be attached.
 */
#include "scan/brevora_multi_file_reader.hpp"

#include "client/brevora_redaction.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "scan/brevora_delete_filter.hpp"
#include "scan/brevora_fs_path.hpp"
#include "scan/brevora_multi_file_list.hpp"
#include "scan/read_ahead/brevora_read_ahead.hpp"
#include "scan/brevora_scan_info.hpp"
#include "scan/brevora_snapshot_listing.hpp"
#include "scan/brevora_stats_pruning.hpp"

#include "duckdb/common/multi_file/base_file_reader.hpp"
#include "duckdb/common/multi_file/multi_file_states.hpp"
#include "duckdb/parallel/task_scheduler.hpp"
#include "duckdb/function/cast/cast_function_set.hpp"
#include "duckdb/function/cast/default_casts.hpp"
#include "duckdb/parser/expression/constant_expression.hpp"

namespace duckdb {

BrevoraMultiFileReader::BrevoraMultiFileReader(shared_ptr<TableFunctionInfo> function_info_p)
    : function_info(std::move(function_info_p)), mismatch_log(make_shared_ptr<BrevoraTypeMismatchLog>()) {
}

BrevoraMultiFileReader::~BrevoraMultiFileReader() {
}

// The copy shares the mismatch log and the scan state instead of getting new ones. A separate log
// would repeat warnings for each copy, and a separate state would lack the deletes loaded for this
// scan.
unique_ptr<MultiFileReader> BrevoraMultiFileReader::Copy() const {
	auto copy = make_uniq<BrevoraMultiFileReader>(function_info);
	copy->function_name = function_name;
	copy->mismatch_log = mismatch_log;
	copy->scan_state = scan_state;
	return std::move(copy);
}

shared_ptr<MultiFileList> BrevoraMultiFileReader::CreateFileList(ClientContext &context, const vector<string> &paths,
                                                                 const FileGlobInput &glob_input) {
	auto scan_info = shared_ptr_cast<TableFunctionInfo, BrevoraScanInfo>(function_info);
	// Stops a null function_info, or one of another type, before the pointer is used as a
	// BrevoraScanInfo.
	if (!scan_info || !dynamic_cast<BrevoraScanInfo *>(function_info.get())) {
		throw InternalException("brevora_scan: TableFunction::function_info not set; expected a BrevoraScanInfo.");
	}
	return CreateBrevoraFileList(context, scan_info, scan_state);
}

// Prunes with the general filter expressions, before execution. A nullptr result keeps the current
// list; otherwise the new list holds the surviving entries in their old order of `kept` and shares
// the scan state.
unique_ptr<MultiFileList> BrevoraMultiFileReader::ComplexFilterPushdown(ClientContext &context, MultiFileList &files,
                                                                        const MultiFileOptions &options,
                                                                        MultiFilePushdownInfo &info,
                                                                        vector<unique_ptr<Expression>> &filters) {
	auto list = dynamic_cast<BrevoraMultiFileList *>(&files);
	if (filters.empty() || !list || list->DataFiles().empty()) {
		return nullptr;
	}
	auto &scan_info = list->ScanInfo();
	BrevoraFilterEvaluator evaluator(info.column_names, info.column_ids, scan_info.column_names,
	                                 scan_info.column_types);
	auto result = PruneFilesByStatistics(list->DataFiles(), filters, evaluator);
	// Recorded before the early return, so the filter information is also filled in when no file
	// was dropped.
	RecordFileFilterInfo(info.extra_info, result, list->DataFiles().size());
	if (!result.any_dropped) {
		return nullptr;
	}
	vector<BrevoraFileEntry> kept;
	for (auto index : result.kept) {
		kept.push_back(list->DataFiles()[index]);
	}
	return list->WithDataFiles(std::move(kept));
}

// Returning false leaves binding to the engine's usual path, which takes the schema from a file.
// The catalog's schema is used only when names and types pair up, for example not with 3 names and
// 2 types, and when the types are exact or the scan must not open a file at all.
bool BrevoraMultiFileReader::Bind(MultiFileOptions &options, MultiFileList &files, vector<LogicalType> &return_types,
                                  vector<string> &names, MultiFileReaderBindData &bind_data) {
	auto scan_info = dynamic_cast<BrevoraScanInfo *>(function_info.get());
	if (!scan_info || scan_info->column_names.empty()) {
		return false;
	}
	// A scan that must not read object storage binds from the catalog too: binding from a file
	// would open one.
	bool routed = scan_state && scan_state->routed_to_server;
	if (scan_info->column_names.size() != scan_info->column_types.size() ||
	    !(scan_info->types_exact || scan_info->protected_by_policy || routed)) {
		return false;
	}
	bind_data.schema.clear();
	for (idx_t i = 0; i < scan_info->column_names.size(); i++) {
		MultiFileColumnDefinition column(scan_info->column_names[i], scan_info->column_types[i]);
		// A Value built from a type alone is NULL of that type, so a column that a data file
		// lacks, such as one added after the file was written, reads as NULL instead of failing.
		column.default_expression = make_uniq<ConstantExpression>(Value(scan_info->column_types[i]));
		bind_data.schema.push_back(std::move(column));
	}
	return_types = scan_info->column_types;
	names = scan_info->column_names;
	return true;
}

// Runs once per scan. For a Brevora list with the file cache on, it creates the read-ahead and
// registers it before the state is returned; with the cache off, Identities is empty and the state
// has no read-ahead.
unique_ptr<MultiFileReaderGlobalState> BrevoraMultiFileReader::InitializeGlobalState(
    ClientContext &context, const MultiFileOptions &file_options, const MultiFileReaderBindData &bind_data,
    const MultiFileList &file_list, const vector<MultiFileColumnDefinition> &global_columns,
    const vector<ColumnIndex> &global_column_ids) {
	// The scan offers rowid so that statements naming it bind, but Parquet files have no such
	// column: refuse here, before any file is opened, instead of failing inside the reader.
	for (auto &column_id : global_column_ids) {
		if (column_id.GetPrimaryIndex() == COLUMN_IDENTIFIER_ROW_ID) {
			auto scan_info = dynamic_cast<BrevoraScanInfo *>(function_info.get());
			string name = scan_info && scan_info->table_entry ? scan_info->table_entry->name : string("<unknown>");
			throw InvalidInputException("Brevora table \"%s\" has no rowid: its rows are read from Parquet files",
			                            name);
		}
	}
	auto state = make_uniq<BrevoraReaderGlobalState>(file_list);
	auto list = dynamic_cast<const BrevoraMultiFileList *>(&file_list);
	if (list) {
		auto identities = list->Identities();
		// Registered even for one file: its open takes the URL the list signed from here.
		if (!identities.empty()) {
			auto threads = NumericCast<idx_t>(TaskScheduler::GetScheduler(context).NumberOfThreads());
			state->read_ahead = make_shared_ptr<BrevoraReadAhead>(context, list->ScanInfo().client,
			                                                      list->SharedScanState(), std::move(identities),
			                                                      threads);
			state->read_ahead->Register();
		}
	}
	return std::move(state);
}

BrevoraReaderGlobalState::BrevoraReaderGlobalState(const MultiFileList &file_list)
    : MultiFileReaderGlobalState({}, &file_list) {
}

BrevoraReaderGlobalState::~BrevoraReaderGlobalState() {
}

// Names the type differences that are accepted silently. Two VARCHAR types can compare as unequal
// although both hold strings, and a file's microsecond TIMESTAMP may stand for a column declared
// in seconds or milliseconds. TIMESTAMP_NS is not among them, so that pair goes through the cast
// check and is reported.
static bool SkipsWithoutReport(const LogicalType &file_type, const LogicalType &expected) {
	if (file_type.id() == LogicalTypeId::VARCHAR && expected.id() == LogicalTypeId::VARCHAR) {
		return true;
	}
	return file_type.id() == LogicalTypeId::TIMESTAMP &&
	       (expected.id() == LogicalTypeId::TIMESTAMP_SEC || expected.id() == LogicalTypeId::TIMESTAMP_MS);
}

// Compares each scanned column with the file's column of the same name, ignoring case. A
// difference with a known conversion gives one warning per combination of column, expected type
// and file type; one without a conversion ends the scan.
void BrevoraMultiFileReader::CheckColumnTypes(const BaseFileReader &reader,
                                              const vector<MultiFileColumnDefinition> &global_columns,
                                              const vector<ColumnIndex> &global_column_ids, ClientContext &context) {
	case_insensitive_map_t<LogicalType> file_types;
	for (auto &column : reader.GetColumns()) {
		file_types[column.name] = column.type;
	}
	for (auto &column_id : global_column_ids) {
		auto index = column_id.GetPrimaryIndex();
		// Ids beyond the table's columns belong to virtual columns, which have no declared type to
		// compare.
		if (index >= global_columns.size()) {
			continue;
		}
		auto &global = global_columns[index];
		auto found = file_types.find(global.name);
		// A column absent from the file is no mismatch; its default expression supplies the value.
		if (found == file_types.end() || found->second == global.type) {
			continue;
		}
		auto &file_type = found->second;
		if (SkipsWithoutReport(file_type, global.type)) {
			continue;
		}
		// For example, a BIGINT column `id` stored as INTEGER gives the key "id|BIGINT|INTEGER",
		// so further files with the same difference stay quiet, while a file storing VARCHAR is
		// checked anew.
		auto key = global.name + "|" + global.type.ToString() + "|" + file_type.ToString();
		{
			lock_guard<mutex> guard(mismatch_log->lock);
			// A key enters the log only after its cast was found, so skipping the check for a
			// known key cannot hide an impossible conversion.
			if (mismatch_log->reported.count(key)) {
				continue;
			}
		}
		GetCastFunctionInput input(context);
		auto cast = CastFunctionSet::Get(context).GetCastFunction(file_type, global.type, input);
		// The engine returns this function when it has no conversion between two types. It would
		// turn values into NULL, hence the error.
		if (cast.function == DefaultCasts::TryVectorNullCast) {
			throw InvalidInputException(
			    "Brevora column \"%s\": the scan expects %s but this Parquet file stores %s, and there is no "
			    "conversion between them. Refusing to scan rather than return wrong values — the table's metadata "
			    "and its data files have drifted apart.",
			    global.name, global.type.ToString(), file_type.ToString());
		}
		auto warning = StringUtil::Format(
		    "column \"%s\": the scan expects %s but this Parquet file stores %s; converting the file's values to %s. "
		    "The expected type is the server's when it sends one, otherwise the first data file's — if this is not "
		    "what you expect, the table's metadata and its data files have drifted apart.",
		    global.name, global.type.ToString(), file_type.ToString(), global.type.ToString());
		bool added;
		{
			lock_guard<mutex> guard(mismatch_log->lock);
			// The lock was released during the cast lookup, so another thread may have added the
			// key meanwhile. The insert result picks one thread to print the warning, which
			// happens outside the lock.
			added = mismatch_log->reported.insert(key).second;
		}
		if (added) {
			BrevoraWarn(warning);
		}
	}
}

// Finds the object path in one of three ways: decoded from the file's identity, looked up in
// url_paths for a raw signed URL, or, failing both, the reader's path as it stands. The decoding
// needs no shared data and is done before the lock is taken.
void BrevoraMultiFileReader::AttachDeletes(BaseFileReader &reader) {
	if (!scan_state) {
		return;
	}
	string object_path;
	BrevoraFsPath identity;
	if (DecodeBrevoraFsPath(reader.file.path, identity)) {
		object_path = identity.path;
	}
	lock_guard<mutex> guard(scan_state->lock);
	if (scan_state->positional_deletes.empty()) {
		return;
	}
	if (object_path.empty()) {
		auto mapped = scan_state->url_paths.find(reader.file.path);
		object_path = mapped != scan_state->url_paths.end() ? mapped->second : reader.file.path;
	}
	// Deletes are keyed by the data file's full object path: two files with one base name in
	// different directories keep their own positions.
	auto entry = scan_state->positional_deletes.find(object_path);
	// No entry or no positions means that no row of this file is deleted, and the reader runs
	// without a filter.
	if (entry == scan_state->positional_deletes.end() || !entry->second || entry->second->positions.empty()) {
		return;
	}
	reader.deletion_filter = make_uniq<BrevoraDeleteFilter>(entry->second);
}

void BrevoraMultiFileReader::FinalizeBind(MultiFileReaderData &reader_data, const MultiFileOptions &file_options,
                                          const MultiFileReaderBindData &options,
                                          const vector<MultiFileColumnDefinition> &global_columns,
                                          const vector<ColumnIndex> &global_column_ids, ClientContext &context,
                                          optional_ptr<MultiFileReaderGlobalState> global_state) {
	// The base class does its own binding of the file first. The type check then comes before the
	// deletes, so an inconvertible file throws before a filter is attached.
	MultiFileReader::FinalizeBind(reader_data, file_options, options, global_columns, global_column_ids, context,
	                              global_state);
	auto &reader = *reader_data.reader;
	CheckColumnTypes(reader, global_columns, global_column_ids, context);
	AttachDeletes(reader);
}

// Tests the file against the table filters as they stand when it is about to be read, which can
// exclude files that earlier pruning had to keep. The reader's file_list_idx must refer to this
// same list, since it selects the statistics.
ReaderInitializeType BrevoraMultiFileReader::InitializeReader(MultiFileReaderData &reader_data,
                                                              const MultiFileBindData &bind_data,
                                                              const vector<MultiFileColumnDefinition> &global_columns,
                                                              const vector<ColumnIndex> &global_column_ids,
                                                              optional_ptr<TableFilterSet> table_filters,
                                                              ClientContext &context, MultiFileGlobalState &gstate) {
	auto list = dynamic_cast<BrevoraMultiFileList *>(&gstate.file_list);
	auto &reader = *reader_data.reader;
	if (table_filters && !table_filters->filters.empty() && reader.file_list_idx.IsValid() && list) {
		auto index = reader.file_list_idx.GetIndex();
		if (index < list->DataFiles().size() && !list->DataFiles()[index].column_stats.empty()) {
			vector<column_t> column_ids;
			// FiltersExcludeFile takes plain column numbers, so each ColumnIndex is reduced to its
			// top-level column.
			for (auto &column_id : global_column_ids) {
				column_ids.push_back(column_id.GetPrimaryIndex());
			}
			if (FiltersExcludeFile(list->DataFiles()[index], bind_data.names, bind_data.types, column_ids,
			                       *table_filters)) {
				// Returned before the base class initializes the reader, so a skipped file costs
				// no further setup and is not reported to the read-ahead as started.
				return ReaderInitializeType::SKIP_READING_FILE;
			}
		}
	}
	auto result = MultiFileReader::InitializeReader(reader_data, bind_data, global_columns, global_column_ids,
	                                                table_filters, context, gstate);
	auto state = dynamic_cast<BrevoraReaderGlobalState *>(gstate.multi_file_reader_state.get());
	if (state && state->read_ahead && reader.file_list_idx.IsValid()) {
		// The index matches the position in the identities given to the read-ahead, because both
		// follow the order of the list's data files. It is reported only after the base
		// initialization returned without throwing.
		state->read_ahead->Started(reader.file_list_idx.GetIndex());
	}
	return result;
}

} // namespace duckdb
