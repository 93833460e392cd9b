//===----------------------------------------------------------------------===//
// BrevoraMultiFileList: the data files of one table snapshot as the Parquet reader sees them.
// URLs are signed lazily, on the first request for a file, in one batch for every file of the
// list (cached URLs are reused); URLs close to expiry are signed again once per scan. Each file
// is handed over as its stable "brevorafs:" identity, or as the raw signed URL when the file
// cache is off.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_records.hpp"
#include "duckdb.hpp"
#include "duckdb/common/multi_file/multi_file_list.hpp"
#include "scan/brevora_scan_info.hpp"
#include "scan/brevora_scan_state.hpp"

#include <atomic>

namespace duckdb {

class BrevoraMultiFileList : public MultiFileList {
public:
	BrevoraMultiFileList(ClientContext &context, shared_ptr<BrevoraScanInfo> scan_info,
	                     shared_ptr<BrevoraScanState> scan_state, int64_t snapshot_id,
	                     vector<BrevoraFileEntry> data_files, vector<BrevoraFileEntry> delete_files, bool insecure);
	~BrevoraMultiFileList() override;

	unique_ptr<MultiFileList> DynamicFilterPushdown(ClientContext &context, const MultiFileOptions &options,
	                                                const vector<string> &names, const vector<LogicalType> &types,
	                                                const vector<column_t> &column_ids,
	                                                TableFilterSet &filters) const override;
	vector<OpenFileInfo> GetAllFiles() override;
	FileExpandResult GetExpandResult() override;
	idx_t GetTotalFileCount() override;
	unique_ptr<NodeStatistics> GetCardinality(ClientContext &context) override;
	unique_ptr<MultiFileList> Copy() override;

	//! The object paths (never URLs) of the first `max_files` data files, or of all of them.
	vector<string> GetDisplayFileList(optional_idx max_files = optional_idx()) const;
	//! The "brevorafs:" identities of the data files, in list order; empty when the files are
	//! handed over as raw URLs.
	vector<string> Identities() const;
	//! A list of the same scan that reads only `files`.
	unique_ptr<BrevoraMultiFileList> WithDataFiles(vector<BrevoraFileEntry> files) const;

	const vector<BrevoraFileEntry> &DataFiles() const {
		return data_files;
	}
	const vector<BrevoraFileEntry> &DeleteFiles() const {
		return delete_files;
	}
	int64_t SnapshotId() const {
		return snapshot_id;
	}
	BrevoraScanInfo &ScanInfo() const {
		return *scan_info;
	}
	BrevoraScanState &ScanState() const {
		return *scan_state;
	}
	const shared_ptr<BrevoraScanState> &SharedScanState() const {
		return scan_state;
	}

	//! The sum of the files' record counts; unknown when a file gives none.
	static optional_idx KnownRowCount(const vector<BrevoraFileEntry> &files);
	static int64_t SignFilesBatchSize(ClientContext &context);
	static bool FileCacheEnabled(ClientContext &context);

protected:
	OpenFileInfo GetFile(idx_t i) override;

private:
	//! What a file request reads from the session's settings.
	struct RequestSettings {
		bool file_cache = true;
		bool local_execution_disabled = false;
		int64_t open_margin_seconds = 0;
	};
	//! Read by name once per statement: the engine asks for every file in turn, a SET applies
	//! from the next statement on, and a list of a prepared statement lives across statements.
	RequestSettings Settings();

	//! Refuses, with a plain error naming the table, a scan that must not read object storage.
	void RefuseScanRoutedToServer();
	void EnsureSigned();
	void SignDataAndDeleteFiles();
	void ResignNearExpiry(idx_t index);
	//! Under the scan state's lock: the file at `path` as the reader opens it, or an empty one
	//! when it has no signed URL.
	OpenFileInfo BuildFile(const string &path, bool file_cache) const;
	//! The "brevorafs:" identity of one object of this list's snapshot.
	string IdentityOf(const string &path) const;

	ClientContext &context;
	shared_ptr<BrevoraScanInfo> scan_info;
	shared_ptr<BrevoraScanState> scan_state;
	int64_t snapshot_id;
	vector<BrevoraFileEntry> data_files;
	vector<BrevoraFileEntry> delete_files;
	bool insecure;
	std::atomic<bool> signed_files {false};

	mutex settings_lock;
	//! The statement `settings` were read for; none yet when invalid.
	optional_idx settings_query;
	RequestSettings settings;
};

} // namespace duckdb
