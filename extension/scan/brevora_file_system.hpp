//===----------------------------------------------------------------------===//
// BrevoraFileSystem: answers for "brevorafs:" identities. Opening one finds the attachment's
// client, takes a signed URL from its cache (or signs the one path) and opens that URL through
// the engine's https file system, passing size, ETag and last-modified time so the open needs
// no metadata request. A read the object store refuses as expired is signed again and retried
// once.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_records.hpp"
#include "duckdb.hpp"
#include "duckdb/common/file_system.hpp"
#include "duckdb/common/mutex.hpp"
#include "scan/brevora_fs_path.hpp"
#include "scan/read_ahead/brevora_read_ahead_plan.hpp"

namespace duckdb {

class BrevoraClient;
class BrevoraFileTail;
class BrevoraReadAhead;

class BrevoraFileHandle : public FileHandle {
public:
	BrevoraFileHandle(FileSystem &file_system, const string &path, FileOpenFlags flags, unique_ptr<FileHandle> inner,
	                  BrevoraFsPath fs_path, BrevoraClient &client, optional_ptr<FileOpener> opener);
	~BrevoraFileHandle() override;

	void Close() override;

	//! The current inner handle; readers keep it alive while a re-sign replaces it.
	shared_ptr<FileHandle> Inner();
	void ReplaceInner(unique_ptr<FileHandle> inner);

	//! Uses the end of the file fetched ahead by its scan, and tells the scan what it reads.
	void AttachReadAhead(shared_ptr<BrevoraReadAhead> scan, shared_ptr<BrevoraFileTail> tail);
	//! The bytes fetched ahead, when they are this file's; null otherwise.
	const BrevoraFileTail *Tail() const {
		return tail.get();
	}
	//! Records a read for the scan's read-ahead.
	void NoteRead(idx_t offset, idx_t length);

	const BrevoraFsPath fs_path;
	//! Owned by the attachment's catalog; looked up again before every re-sign.
	BrevoraClient *client;
	optional_ptr<FileOpener> opener;

private:
	mutex lock;
	shared_ptr<FileHandle> inner_handle;
	weak_ptr<BrevoraReadAhead> read_ahead;
	shared_ptr<BrevoraFileTail> tail;
	BrevoraReadSpan span;
};

class BrevoraFileSystem : public FileSystem {
public:
	explicit BrevoraFileSystem(DatabaseInstance &db);
	~BrevoraFileSystem() override;

	int64_t Read(FileHandle &handle, void *buffer, int64_t nr_bytes) override;
	void Read(FileHandle &handle, void *buffer, int64_t nr_bytes, idx_t location) override;
	int64_t GetFileSize(FileHandle &handle) override;
	timestamp_t GetLastModifiedTime(FileHandle &handle) override;
	string GetVersionTag(FileHandle &handle) override;
	FileType GetFileType(FileHandle &handle) override;
	vector<OpenFileInfo> Glob(const string &path, FileOpener *opener = nullptr) override;
	bool CanHandleFile(const string &path) override;
	void Seek(FileHandle &handle, idx_t location) override;
	void Reset(FileHandle &handle) override;
	idx_t SeekPosition(FileHandle &handle) override;
	bool CanSeek() override;
	bool OnDiskFile(FileHandle &handle) override;
	string GetName() const override;

	//! True when the message says the object store refused access (403 Forbidden, 401 Unauthorized).
	static bool IsAccessDeniedError(const string &message);
	//! An open takes a URL only with more than this left to live; otherwise it signs the path.
	static constexpr int64_t RESOLVE_MIN_REMAINING_SECONDS = 60;

	//! A URL with more than 60 s of life that a running scan listing the file signed, else one
	//! from the attachment's cache, else a freshly signed one for the single path.
	static BrevoraSignedUrl ResolveSignedUrl(BrevoraClient &client, const BrevoraFsPath &path, bool force);
	//! The URL as the https file system opens it, with the size, ETag and modification time the
	//! server gave.
	static OpenFileInfo SignedUrlOpenInfo(const BrevoraSignedUrl &url);

protected:
	unique_ptr<FileHandle> OpenFileExtended(const OpenFileInfo &path, FileOpenFlags flags,
	                                        optional_ptr<FileOpener> opener) override;
	bool SupportsOpenFileExtended() const override {
		return true;
	}

private:
	unique_ptr<FileHandle> OpenSignedUrl(BrevoraClient &client, const BrevoraFsPath &path, FileOpenFlags flags,
	                                     optional_ptr<FileOpener> opener, bool force);
	//! Runs `read` on the inner handle; on an access refusal signs again, re-opens and runs it once more.
	template <class READ>
	auto ReadWithResign(BrevoraFileHandle &handle, READ read, bool restore_position) -> decltype(read(handle));
	//! A positional read from the object store, with one re-sign.
	void ReadRemote(BrevoraFileHandle &handle, data_ptr_t buffer, idx_t length, idx_t location);

	DatabaseInstance &db;
};

} // namespace duckdb
