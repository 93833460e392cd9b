// One open http:// or https:// object: its URL, what is known of it without reading it, and the
// position of sequential reads.
#pragma once

#include "curl_http_client.hpp"

#include "duckdb/common/file_system.hpp"
#include "duckdb/common/types/timestamp.hpp"

namespace duckdb {

class CurlHttpFileHandle : public FileHandle {
public:
	CurlHttpFileHandle(FileSystem &file_system, const string &url, FileOpenFlags flags, CurlRequestOptions options,
	                   CurlTransferControl control);

	void Close() override {
	}

public:
	CurlRequestOptions options;
	//! The opening statement's retry settings and interruption, used by every read of the handle.
	CurlTransferControl control;
	idx_t file_size = 0;
	//! The object's ETag exactly as the server (or the opener) gave it; empty when unknown.
	string etag;
	timestamp_t last_modified = timestamp_t(0);
	//! Position of sequential reads; positional reads neither use nor move it.
	idx_t position = 0;
};

} // namespace duckdb
