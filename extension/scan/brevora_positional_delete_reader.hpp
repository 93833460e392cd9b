//===----------------------------------------------------------------------===//
// Reads one positional-delete file (columns file_path and pos) with the engine's parquet_scan,
// driven directly on the calling thread, and adds its positions to the per-data-file map.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "scan/brevora_delete_matcher.hpp"
#include "scan/brevora_positional_delete_data.hpp"

namespace duckdb {

//! `path` is the delete file's "brevorafs:" identity or its raw signed URL.
void ReadPositionalDeleteFile(ClientContext &context, const string &path, BrevoraDeleteMatcher &matcher,
                              BrevoraPositionalDeleteMap &deletes);

} // namespace duckdb
