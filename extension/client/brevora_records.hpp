//===----------------------------------------------------------------------===//
// Typed records of the federation interface: what the endpoint methods hand the rest of the
// extension instead of JSON. Plain values, copyable and movable member by member.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/case_insensitive_map.hpp"

namespace duckdb {

struct BrevoraSchemaInfo {
	int64_t id = 0;
	string name;
};

struct BrevoraColumnInfo {
	string name;
	//! The engine type text (from "data_type", or the server's type name mapped to engine text).
	string type_text;
	//! Meaningful only when `from_data_type`; otherwise ResolveColumnType derives the type.
	LogicalType type = LogicalType::VARCHAR;
	bool from_data_type = false;
	bool nullable = true;
	bool type_exact = true;
	string description;
	bool has_description = false;
};

struct BrevoraTableInfo {
	int64_t id = 0;
	string name;
	int64_t current_snapshot_id = 0;
	vector<BrevoraColumnInfo> columns;
	bool column_restricted_for_principal = false;
	string description;
	bool has_description = false;
};

struct BrevoraViewSummary {
	int64_t id = 0;
	string name;
	vector<BrevoraColumnInfo> columns;
	bool column_restricted_for_principal = false;
};

struct BrevoraViewInfo {
	int64_t id = 0;
	string name;
	string sql;
	vector<BrevoraColumnInfo> columns;
	bool column_restricted_for_principal = false;
};

struct BrevoraColumnStats {
	bool has_min_max = false;
	//! VARCHAR values; their users cast them to the column's type.
	Value min;
	Value max;
	bool has_null_count = false;
	int64_t null_count = 0;
	bool has_contains_nan = false;
	bool contains_nan = false;
};

struct BrevoraFileEntry {
	string path;
	int64_t size_bytes = 0;
	int64_t record_count = 0;
	case_insensitive_map_t<BrevoraColumnStats> column_stats;
};

struct BrevoraTableSnapshot {
	int64_t snapshot_id = 0;
	int64_t row_count_estimate = 0;
	string catalog_version_etag;
	vector<string> column_names;
	vector<BrevoraFileEntry> data_files;
	vector<BrevoraFileEntry> delete_files;
	string manifest_url;
	bool has_manifest = false;
	string manifest_format;
	int64_t manifest_size_bytes = 0;
	//! Seconds since the Unix epoch; never read from an answer.
	int64_t expiry = NumericLimits<int64_t>::Maximum();
};

struct BrevoraSnapshotResponse {
	bool not_modified = false;
	bool not_found = false;
	bool protected_by_policy = false;
	BrevoraTableSnapshot snapshot;
	string etag;
};

struct BrevoraViewResponse {
	bool not_modified = false;
	bool not_found = false;
	bool protected_by_policy = false;
	BrevoraViewInfo view;
	string etag;
};

struct BrevoraSignedUrl {
	string path;
	string url;
	string url_expires_at;
	int64_t url_expires_at_unix = 0;
	string etag;
	bool has_last_modified = false;
	int64_t last_modified_unix = 0;
	//! -1 when the server did not give the size.
	int64_t size_bytes = -1;
};

struct BrevoraStagedFile {
	string expected_path;
	string upload_url;
	string url_expires_at;
	int64_t url_expires_at_unix = 0;
};

struct BrevoraStagingResponse {
	bool protected_by_policy = false;
	string staging_id;
	vector<BrevoraStagedFile> files;
};

struct BrevoraCommitResult {
	bool committed = false;
	bool stale = false;
	bool protected_by_policy = false;
	int64_t new_snapshot_id = 0;
	int64_t committed_files = 0;
};

struct BrevoraTableChange {
	int64_t id = 0;
	int64_t current_snapshot_id = 0;
};

struct BrevoraCommitFile {
	string path;
	int64_t size_bytes = 0;
	int64_t row_count = 0;
};

} // namespace duckdb
