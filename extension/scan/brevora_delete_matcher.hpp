//===----------------------------------------------------------------------===//
// Decides which data file of a snapshot each row of a positional-delete file deletes from.
//
// Delete files name their data file by a path that may be written with other directories than
// the snapshot's object path (a full object-store path, another prefix). A bare file name match
// is enough while only one data file carries that name; partitioned layouts reuse file names in
// several directories, and there the full path or the longest matching run of trailing path
// components decides, so a delete never removes a row of another file.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "scan/brevora_positional_delete_data.hpp"

namespace duckdb {

class DataChunk;

//! The text after the last "/" or "\"; the whole path when it has neither.
string FileNameOfPath(const string &path);

class BrevoraDeleteMatcher {
public:
	explicit BrevoraDeleteMatcher(const vector<string> &data_file_paths);

	//! The data file path a delete row names, or null when no data file of the snapshot has that
	//! file name. Raises InvalidInputException when several data files fit equally well.
	const string *Resolve(const string &delete_file_path);

	//! Adds the rows of a flattened chunk of a delete file: NULL paths or positions are skipped.
	void AddRows(DataChunk &chunk, idx_t file_path_column, idx_t pos_column, BrevoraPositionalDeleteMap &deletes);

	//! The indexes of the "file_path" and "pos" columns (case-insensitive, first match), or
	//! InvalidInputException when the file lacks either.
	static void FindDeleteColumns(const vector<string> &names, idx_t &file_path_column, idx_t &pos_column);

private:
	vector<string> data_paths;
	//! File name -> indexes into data_paths.
	unordered_map<string, vector<idx_t>> by_file_name;
	//! Delete-file path -> resolved index, or -1 when it names no data file.
	unordered_map<string, int64_t> resolved;
};

} // namespace duckdb
