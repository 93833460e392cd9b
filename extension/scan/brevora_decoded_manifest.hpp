//===----------------------------------------------------------------------===//
// The files and counts read from one "json-zst" manifest. Held by shared ownership: the
// manifest cache and every scan that uses it.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_records.hpp"

namespace duckdb {

struct BrevoraDecodedManifest {
	int64_t snapshot_id = 0;
	int64_t table_id = 0;
	int64_t row_count_estimate = 0;
	vector<BrevoraFileEntry> data_files;
	vector<BrevoraFileEntry> delete_files;
};

} // namespace duckdb
