/*
 * Serves brevorafs paths by opening a signed URL and passing the work to the handle behind it.
 * Opening decodes the path, finds the attached client by its id and takes a URL from a running
 * scan, the cache or the API. Positional reads use the held end of the file where they overlap it
 * and fetch the rest remotely. Remote reads go through ReadWithResign, which replaces the inner
 * handle once when access is denied. That handle is shared state, read and replaced under the
 * handle's lock.
 */
#include "scan/brevora_file_system.hpp"

#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_redaction.hpp"
#include "scan/read_ahead/brevora_read_ahead.hpp"
#include "scan/brevora_table_invalidation.hpp"
#include "scan/brevora_table_key.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/file_opener.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/main/config.hpp"

namespace duckdb {

BrevoraFileHandle::BrevoraFileHandle(FileSystem &file_system, const string &path, FileOpenFlags flags,
                                     unique_ptr<FileHandle> inner, BrevoraFsPath fs_path_p, BrevoraClient &client_p,
                                     optional_ptr<FileOpener> opener_p)
    : FileHandle(file_system, path, flags), fs_path(std::move(fs_path_p)), client(&client_p), opener(opener_p),
      inner_handle(std::move(inner)) {
}

BrevoraFileHandle::~BrevoraFileHandle() {
}

void BrevoraFileHandle::Close() {
	auto inner = Inner();
	if (inner) {
		inner->Close();
	}
}

// Hands out shared ownership, so a read under way keeps its handle alive while another thread puts
// a new one in place.
shared_ptr<FileHandle> BrevoraFileHandle::Inner() {
	lock_guard<mutex> guard(lock);
	return inner_handle;
}

void BrevoraFileHandle::ReplaceInner(unique_ptr<FileHandle> inner) {
	shared_ptr<FileHandle> replacement(std::move(inner));
	lock_guard<mutex> guard(lock);
	inner_handle = std::move(replacement);
}

// Must run before the handle is handed out, because span, read_ahead and tail are set here without
// the lock.
void BrevoraFileHandle::AttachReadAhead(shared_ptr<BrevoraReadAhead> scan, shared_ptr<BrevoraFileTail> tail_p) {
	auto inner = Inner();
	span = BrevoraReadSpan(inner->GetFileSize());
	read_ahead = scan;
	// Waits for a fetch under way: the reader's first request is this very end of the file.
	if (tail_p && tail_p->Claim() && tail_p->offset + tail_p->bytes.size() == span.file_size &&
	    tail_p->version_tag == inner->file_system.GetVersionTag(*inner)) {
		// Kept only when the bytes end exactly at the end of the file and have the open handle's
		// version tag; otherwise one read could mix two versions. For a file of 1000 bytes, a tail
		// at offset 900 must hold 100.
		tail = std::move(tail_p);
	}
}

void BrevoraFileHandle::NoteRead(idx_t offset, idx_t length) {
	// The handle does not keep the scan alive. Once the scan is gone, reads go on without being
	// reported.
	auto scan = read_ahead.lock();
	if (!scan) {
		return;
	}
	// The span is copied under the lock and reported after its release, so Observe never runs
	// while this handle is locked.
	BrevoraReadSpan seen;
	{
		lock_guard<mutex> guard(lock);
		span.Record(offset, length);
		seen = span;
	}
	scan->Observe(seen);
}

BrevoraFileSystem::BrevoraFileSystem(DatabaseInstance &db_p) : db(db_p) {
}

BrevoraFileSystem::~BrevoraFileSystem() {
}

string BrevoraFileSystem::GetName() const {
	return "BrevoraFileSystem";
}

bool BrevoraFileSystem::CanHandleFile(const string &path) {
	return StringUtil::StartsWith(path, BREVORA_FS_PREFIX);
}

vector<OpenFileInfo> BrevoraFileSystem::Glob(const string &path, FileOpener *opener) {
	// The path comes back as its own single match: no pattern is expanded and no check is made
	// that the file exists.
	return {OpenFileInfo(path)};
}

bool BrevoraFileSystem::IsAccessDeniedError(const string &message) {
	// Judges by the error text and wants both the number and its word, since 403 alone could be
	// part of a path or a byte count.
	return (message.find("403") != string::npos && message.find("Forbidden") != string::npos) ||
	       (message.find("401") != string::npos && message.find("Unauthorized") != string::npos);
}

// Tries the running scans, then the cache, then the API. With force set the first two are skipped,
// because they may still hold the URL that was just refused. Whichever source answers, the URL
// passes RequireHttpsUrl before it is returned.
BrevoraSignedUrl BrevoraFileSystem::ResolveSignedUrl(BrevoraClient &client, const BrevoraFsPath &path, bool force) {
	// The scan's own list signed every file it reads, whether or not the attachment's cache had
	// room to keep them: a session past the cache's table bound must not sign each file again.
	BrevoraSignedUrl held;
	if (!force && BrevoraReadAhead::FindHeldUrl(EncodeBrevoraFsPath(path), path.path, RESOLVE_MIN_REMAINING_SECONDS,
	                                            BrevoraNowSeconds(), held)) {
		RequireHttpsUrl(held.url, "resolved data-file URL", client.insecure);
		return held;
	}
	if (!force && client.signed_url_cache) {
		auto cached = client.signed_url_cache->Lookup(path.catalog_id, path.schema_id, path.table_id,
		                                              path.snapshot_id, {path.path}, RESOLVE_MIN_REMAINING_SECONDS);
		auto hit = cached.find(path.path);
		if (hit != cached.end() && !hit->second.url.empty()) {
			RequireHttpsUrl(hit->second.url, "resolved data-file URL", client.insecure);
			return hit->second;
		}
	}
	BrevoraApi api(client);
	auto answers = api.SignFiles(path.catalog_id, path.schema_id, path.table_id, path.snapshot_id, {path.path},
	                             BrevoraApi::DEFAULT_SIGN_BATCH, nullptr);
	for (auto &answer : answers) {
		// Answers are matched by path, not by position, and one without a URL is passed over. If
		// none fits, the call ends in an exception.
		if (answer.path != path.path || answer.url.empty()) {
			continue;
		}
		RequireHttpsUrl(answer.url, "re-signed data-file URL", client.insecure);
		if (client.signed_url_cache) {
			client.signed_url_cache->Store(path.catalog_id, path.schema_id, path.table_id, path.snapshot_id,
			                               {answer});
		}
		// Running scans that list the file take the newer URL too: theirs was refused or is
		// about to expire.
		BrevoraReadAhead::ReplaceHeldUrl(EncodeBrevoraFsPath(path), answer);
		return answer;
	}
	throw IOException("BrevoraFileSystem: /sign-files did not return a URL for '%s'", path.path);
}

OpenFileInfo BrevoraFileSystem::SignedUrlOpenInfo(const BrevoraSignedUrl &url) {
	OpenFileInfo info(url.url);
	// With size, ETag and modification time given, the https file system needs no HEAD request.
	if (!url.etag.empty() && url.has_last_modified && url.size_bytes >= 0) {
		// The three values are given together or not at all; if one is missing, the info carries
		// the URL alone.
		info.extended_info = make_shared_ptr<ExtendedOpenFileInfo>();
		info.extended_info->options["file_size"] = Value::BIGINT(url.size_bytes);
		info.extended_info->options["etag"] = Value(url.etag);
		info.extended_info->options["last_modified"] =
		    Value::TIMESTAMP(Timestamp::FromEpochSeconds(url.last_modified_unix));
	}
	return info;
}

unique_ptr<FileHandle> BrevoraFileSystem::OpenSignedUrl(BrevoraClient &client, const BrevoraFsPath &path,
                                                        FileOpenFlags flags, optional_ptr<FileOpener> opener,
                                                        bool force) {
	auto info = SignedUrlOpenInfo(ResolveSignedUrl(client, path, force));
	// The database's own file system, not the opener-wrapping one: the caller's opener goes
	// along so the https file system reads this connection's settings.
	auto &file_system = *DBConfig::GetConfig(db).file_system;
	try {
		return file_system.OpenFile(info, flags, opener);
	} catch (std::exception &ex) {
		// The message can contain the signed URL, so it is redacted before it goes into the new
		// exception.
		ErrorData error(ex);
		throw IOException("Brevora file open failed: %s", RedactSecrets(error.RawMessage()));
	}
}

unique_ptr<FileHandle> BrevoraFileSystem::OpenFileExtended(const OpenFileInfo &info, FileOpenFlags flags,
                                                           optional_ptr<FileOpener> opener) {
	BrevoraFsPath path;
	if (!DecodeBrevoraFsPath(info.path, path)) {
		throw InvalidInputException("BrevoraFileSystem: malformed brevorafs path '%s'", info.path);
	}
	// The path holds only a client id, and the attached client is looked up through the
	// connection. An opener without a client context therefore cannot open the file.
	auto context = FileOpener::TryGetClientContext(opener);
	if (!context) {
		throw IOException("BrevoraFileSystem: no client context available to resolve '%s'", info.path);
	}
	auto client = FindAttachedClient(*context, path.client_id);
	if (!client) {
		throw IOException("BrevoraFileSystem: the brevora catalog that read '%s' is no longer attached", info.path);
	}
	auto inner = OpenSignedUrl(*client, path, flags, opener, false);
	auto handle =
	    make_uniq<BrevoraFileHandle>(*this, info.path, flags, std::move(inner), std::move(path), *client, opener);
	// Read-ahead is optional: when no running scan lists the path, the handle works without a span
	// or tail.
	idx_t index;
	auto scan = BrevoraReadAhead::Find(info.path, index);
	if (scan) {
		handle->AttachReadAhead(scan, scan->Opened(index));
	}
	return std::move(handle);
}

// Runs the read on the current inner handle and, after an access-denied error, once more on a
// newly signed one. There is no third try. Other errors are rethrown at once as IOException with
// their text redacted.
template <class READ>
auto BrevoraFileSystem::ReadWithResign(BrevoraFileHandle &handle, READ read, bool restore_position)
    -> decltype(read(handle)) {
	auto inner = handle.Inner();
	// Noted before the first try, since a newly opened handle starts at 0. A sequential read that
	// failed at byte 500 has to continue there.
	idx_t position = restore_position ? inner->SeekPosition() : 0;
	try {
		return read(*inner);
	} catch (std::exception &ex) {
		ErrorData error(ex);
		if (!handle.client || !IsAccessDeniedError(error.RawMessage())) {
			throw IOException("Brevora read failed: %s", RedactSecrets(error.RawMessage()));
		}
	}
	try {
		// A handle must not sign through a client whose attachment is gone.
		auto context = FileOpener::TryGetClientContext(handle.opener);
		// The client is looked up again by id and compared with the stored pointer, so a different
		// client object under the same id is refused as well.
		if (!context || FindAttachedClient(*context, handle.fs_path.client_id) != handle.client) {
			throw IOException("BrevoraFileSystem: the brevora catalog that read '%s' is no longer attached",
			                  handle.path);
		}
		handle.ReplaceInner(OpenSignedUrl(*handle.client, handle.fs_path, handle.GetFlags(), handle.opener, true));
		auto fresh = handle.Inner();
		if (restore_position) {
			fresh->Seek(position);
		}
		return read(*fresh);
	} catch (std::exception &ex) {
		ErrorData error(ex);
		// These two types pass unchanged so that the caller can still tell them apart; the rest
		// become a redacted IOException.
		if (error.Type() == ExceptionType::PERMISSION || error.Type() == ExceptionType::INVALID_INPUT) {
			throw;
		}
		throw IOException("Brevora read failed after re-signing: %s", RedactSecrets(error.RawMessage()));
	}
}

void BrevoraFileSystem::ReadRemote(BrevoraFileHandle &handle, data_ptr_t buffer, idx_t length, idx_t location) {
	// Read calls this for the parts before and after the tail, and either may be empty; an empty
	// part must not cause a request.
	if (length == 0) {
		return;
	}
	// The location is explicit, so there is no position to restore, and a retry fills the buffer
	// again from its start.
	ReadWithResign(
	    handle,
	    [&](FileHandle &inner) {
		    inner.Read(buffer, length, location);
		    return 0;
	    },
	    false);
}

void BrevoraFileSystem::Read(FileHandle &handle, void *buffer, int64_t nr_bytes, idx_t location) {
	auto &brevora_handle = handle.Cast<BrevoraFileHandle>();
	// Throws on a negative count, before the value is used as a length.
	auto length = NumericCast<idx_t>(nr_bytes);
	auto out = static_cast<data_ptr_t>(buffer);
	brevora_handle.NoteRead(location, length);
	auto tail = brevora_handle.Tail();
	if (!tail) {
		ReadRemote(brevora_handle, out, length, location);
		return;
	}
	// With a tail covering bytes 900 to 999, a read of 50 bytes at 880 takes 20 remotely as head,
	// 30 from the tail and nothing as rest. The three parts follow one another in the buffer
	// without gaps.
	auto split = BrevoraReadSplit::Of(location, length, tail->offset, tail->bytes.size());
	ReadRemote(brevora_handle, out, split.head, location);
	tail->CopyOut(location + split.head, split.held, out + split.head);
	ReadRemote(brevora_handle, out + split.head + split.held, split.rest, location + split.head + split.held);
}

int64_t BrevoraFileSystem::Read(FileHandle &handle, void *buffer, int64_t nr_bytes) {
	auto &brevora_handle = handle.Cast<BrevoraFileHandle>();
	// Called only for its range check: a negative count throws here, before the plain cast below
	// could turn it into a huge length.
	NumericCast<idx_t>(nr_bytes);
	// A sequential read depends on the inner handle's own position, so it goes straight there,
	// past the tail and the span, and asks for the position to be restored on a retry.
	return ReadWithResign(
	    brevora_handle, [&](FileHandle &inner) { return inner.Read(buffer, static_cast<idx_t>(nr_bytes)); }, true);
}

int64_t BrevoraFileSystem::GetFileSize(FileHandle &handle) {
	return NumericCast<int64_t>(handle.Cast<BrevoraFileHandle>().Inner()->GetFileSize());
}

timestamp_t BrevoraFileSystem::GetLastModifiedTime(FileHandle &handle) {
	auto inner = handle.Cast<BrevoraFileHandle>().Inner();
	// The question goes to the file system that opened the inner handle, as that one knows its
	// handle type.
	return inner->file_system.GetLastModifiedTime(*inner);
}

string BrevoraFileSystem::GetVersionTag(FileHandle &handle) {
	auto inner = handle.Cast<BrevoraFileHandle>().Inner();
	return inner->file_system.GetVersionTag(*inner);
}

FileType BrevoraFileSystem::GetFileType(FileHandle &handle) {
	return handle.Cast<BrevoraFileHandle>().Inner()->GetType();
}

void BrevoraFileSystem::Seek(FileHandle &handle, idx_t location) {
	// The position lives in the inner handle alone, which is why replacing that handle must carry
	// it over.
	handle.Cast<BrevoraFileHandle>().Inner()->Seek(location);
}

void BrevoraFileSystem::Reset(FileHandle &handle) {
	handle.Cast<BrevoraFileHandle>().Inner()->Reset();
}

idx_t BrevoraFileSystem::SeekPosition(FileHandle &handle) {
	return handle.Cast<BrevoraFileHandle>().Inner()->SeekPosition();
}

bool BrevoraFileSystem::CanSeek() {
	return true;
}

bool BrevoraFileSystem::OnDiskFile(FileHandle &handle) {
	return handle.Cast<BrevoraFileHandle>().Inner()->OnDiskFile();
}

} // namespace duckdb
