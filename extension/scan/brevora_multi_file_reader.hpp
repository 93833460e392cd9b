//===----------------------------------------------------------------------===//
// BrevoraMultiFileReader: the multi-file reader parquet_scan gets for a brevora table. It lists
// the table's files from the server instead of globbing, binds the catalog's schema, checks each
// file's column types, attaches positional deletes and skips files the statistics rule out.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/multi_file/multi_file_reader.hpp"
#include "duckdb/common/mutex.hpp"

namespace duckdb {

struct BrevoraScanState;
class BrevoraReadAhead;

//! What one execution of a brevora scan holds while it runs.
struct BrevoraReaderGlobalState : public MultiFileReaderGlobalState {
	explicit BrevoraReaderGlobalState(const MultiFileList &file_list);
	~BrevoraReaderGlobalState() override;

	//! Null when the files are not opened through "brevorafs:" identities.
	shared_ptr<BrevoraReadAhead> read_ahead;
};

//! Type mismatches already reported by one scan, shared by every copy of its reader.
struct BrevoraTypeMismatchLog {
	mutex lock;
	case_insensitive_set_t reported;
};

struct BrevoraMultiFileReader : public MultiFileReader {
	explicit BrevoraMultiFileReader(shared_ptr<TableFunctionInfo> function_info);
	~BrevoraMultiFileReader() override;

	shared_ptr<MultiFileList> CreateFileList(ClientContext &context, const vector<string> &paths,
	                                         const FileGlobInput &glob_input) override;
	unique_ptr<MultiFileList> ComplexFilterPushdown(ClientContext &context, MultiFileList &files,
	                                                const MultiFileOptions &options, MultiFilePushdownInfo &info,
	                                                vector<unique_ptr<Expression>> &filters) override;
	unique_ptr<MultiFileReaderGlobalState>
	InitializeGlobalState(ClientContext &context, const MultiFileOptions &file_options,
	                      const MultiFileReaderBindData &bind_data, const MultiFileList &file_list,
	                      const vector<MultiFileColumnDefinition> &global_columns,
	                      const vector<ColumnIndex> &global_column_ids) override;
	bool Bind(MultiFileOptions &options, MultiFileList &files, vector<LogicalType> &return_types,
	          vector<string> &names, MultiFileReaderBindData &bind_data) override;
	void FinalizeBind(MultiFileReaderData &reader_data, const MultiFileOptions &file_options,
	                  const MultiFileReaderBindData &options, const vector<MultiFileColumnDefinition> &global_columns,
	                  const vector<ColumnIndex> &global_column_ids, ClientContext &context,
	                  optional_ptr<MultiFileReaderGlobalState> global_state) override;
	ReaderInitializeType InitializeReader(MultiFileReaderData &reader_data, const MultiFileBindData &bind_data,
	                                      const vector<MultiFileColumnDefinition> &global_columns,
	                                      const vector<ColumnIndex> &global_column_ids,
	                                      optional_ptr<TableFilterSet> table_filters, ClientContext &context,
	                                      MultiFileGlobalState &gstate) override;
	unique_ptr<MultiFileReader> Copy() const override;

	//! The scan's BrevoraScanInfo. The engine's reader has no slot for it, so it lives here.
	shared_ptr<TableFunctionInfo> function_info;
	shared_ptr<BrevoraTypeMismatchLog> mismatch_log;
	//! Empty until CreateFileList makes it.
	shared_ptr<BrevoraScanState> scan_state;

private:
	void CheckColumnTypes(const BaseFileReader &reader, const vector<MultiFileColumnDefinition> &global_columns,
	                      const vector<ColumnIndex> &global_column_ids, ClientContext &context);
	void AttachDeletes(BaseFileReader &reader);
};

} // namespace duckdb
