// The file system for http:// and https:// paths: read-only, ranged reads over libcurl. The
// object's size, ETag and Last-Modified come from the opener's extended open information when it
// gives all three (a presigned URL then needs no metadata request), otherwise from one HEAD.
#pragma once

#include "curl_http_client.hpp"
#include "httpfs_settings.hpp"

#include "duckdb/common/file_system.hpp"

namespace duckdb {

class DatabaseInstance;
class CurlHttpFileHandle;

class CurlHttpFileSystem : public FileSystem {
public:
	explicit CurlHttpFileSystem(DatabaseInstance &db);

	void Read(FileHandle &handle, void *buffer, int64_t nr_bytes, idx_t location) override;
	int64_t Read(FileHandle &handle, void *buffer, int64_t nr_bytes) override;
	int64_t GetFileSize(FileHandle &handle) override;
	timestamp_t GetLastModifiedTime(FileHandle &handle) override;
	string GetVersionTag(FileHandle &handle) override;
	FileType GetFileType(FileHandle &handle) override;
	bool FileExists(const string &filename, optional_ptr<FileOpener> opener = nullptr) override;
	vector<OpenFileInfo> Glob(const string &path, FileOpener *opener = nullptr) override;
	bool CanHandleFile(const string &fpath) override;
	void Seek(FileHandle &handle, idx_t location) override;
	void Reset(FileHandle &handle) override;
	idx_t SeekPosition(FileHandle &handle) override;
	bool CanSeek() override;
	bool OnDiskFile(FileHandle &handle) override;
	string GetName() const override;

protected:
	unique_ptr<FileHandle> OpenFileExtended(const OpenFileInfo &info, FileOpenFlags flags,
	                                        optional_ptr<FileOpener> opener) override;
	bool SupportsOpenFileExtended() const override;

private:
	static CurlRequestOptions RequestOptions(const HttpfsOpenSettings &settings);
	//! The retry settings in force for the opener's statement, and a test for its interruption.
	static CurlTransferControl TransferControl(const HttpfsOpenSettings &settings, optional_ptr<FileOpener> opener);
	//! Fills size, ETag and Last-Modified from the server. Returns false when the object does not
	//! exist and the caller may be answered with no handle.
	bool FetchMetadata(CurlHttpFileHandle &handle, bool missing_is_null);

	//! Not owned: the file system lives inside the instance.
	DatabaseInstance &db;
	//! Shared by every handle, so connections (and their TLS sessions) carry over between files
	//! and statements.
	CurlHttpClient client;
};

} // namespace duckdb
