//===----------------------------------------------------------------------===//
// BrevoraScanState: what every file list of one bound scan shares (the first list, its copies
// and the lists pruning makes): the snapshot's data files, the URLs signed so far and the
// positional deletes. Signing and delete reading happen once per scan, under its lock.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_records.hpp"
#include "duckdb/common/mutex.hpp"
#include "scan/brevora_positional_delete_data.hpp"

#include <unordered_map>

namespace duckdb {

struct BrevoraScanState {
	//! Every data file of the snapshot, before pruning.
	vector<BrevoraFileEntry> data_files;
	//! Set at file-list creation when the scan must not read object storage.
	bool routed_to_server = false;

	mutex lock;
	//! Object path -> signed URL of every data file signed or reused so far.
	std::unordered_map<string, BrevoraSignedUrl> signed_urls;
	bool deletes_loaded = false;
	//! The one re-sign of URLs close to expiry has been done.
	bool resigned = false;
	//! Signed URL -> object path, for files handed to the reader as raw URLs.
	std::unordered_map<string, string> url_paths;
	//! Data-file object path -> its deleted positions.
	BrevoraPositionalDeleteMap positional_deletes;
};

} // namespace duckdb
