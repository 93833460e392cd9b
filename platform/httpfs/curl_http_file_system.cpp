/*
 * Serves http and https URLs as read-only files whose bytes are fetched by ranged GET. Opening
 * builds a handle with the request options, retry settings and an interruption test, then settles
 * its size, ETag and modification time, which later calls take from the handle. The positional
 * read checks its range against the stored size before asking the client. The sequential read
 * trims its request to what is left, goes through the positional one and then advances the
 * handle's position.
 */
#include "curl_http_file_system.hpp"

#include "curl_http_file_handle.hpp"
#include "httpfs_settings.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/file_opener.hpp"
#include "duckdb/common/numeric_utils.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/database.hpp"

#include <curl/curl.h>

namespace duckdb {

namespace {

bool IsHttpUrl(const string &path) {
	auto lower = StringUtil::Lower(path.substr(0, 8));
	return StringUtil::StartsWith(lower, "http://") || StringUtil::StartsWith(lower, "https://");
}

// Zero, the Unix epoch, stands for an unknown time: a missing header, a text curl_getdate cannot
// parse (it returns -1) and a date before 1970 come out the same.
timestamp_t ParseHttpDate(const string &text) {
	if (text.empty()) {
		return timestamp_t(0);
	}
	auto seconds = curl_getdate(text.c_str(), nullptr);
	return seconds < 0 ? timestamp_t(0) : Timestamp::FromEpochSeconds(seconds);
}

// The metadata an opener already knows about the object. Each field is taken only when given and
// not NULL; the open asks the server only when one of the three is missing.
struct KnownMetadata {
	// Kept apart from the value because 0 is a real size: an empty object must not look like one
	// of unknown size.
	bool has_size = false;
	idx_t size = 0;
	bool has_etag = false;
	string etag;
	bool has_last_modified = false;
	timestamp_t last_modified;

	bool Complete() const {
		return has_size && has_etag && has_last_modified;
	}
};

KnownMetadata ReadExtendedInfo(const OpenFileInfo &info) {
	KnownMetadata known;
	if (!info.extended_info) {
		return known;
	}
	auto &options = info.extended_info->options;
	auto option = [&](const char *name) -> const Value * {
		auto entry = options.find(name);
		return entry == options.end() || entry->second.IsNull() ? nullptr : &entry->second;
	};
	try {
		if (auto size = option("file_size")) {
			auto value = size->DefaultCastAs(LogicalType::BIGINT).GetValue<int64_t>();
			// A negative size counts as not given, so Complete() stays false and the open asks the
			// server. Converted to unsigned, -1 would become a huge size that lets any range
			// through the check in Read.
			if (value >= 0) {
				known.has_size = true;
				known.size = static_cast<idx_t>(value);
			}
		}
		if (auto etag = option("etag")) {
			known.has_etag = true;
			known.etag = etag->ToString();
		}
		if (auto last_modified = option("last_modified")) {
			known.has_last_modified = true;
			known.last_modified = last_modified->DefaultCastAs(LogicalType::TIMESTAMP).GetValue<timestamp_t>();
		}
	} catch (std::exception &ex) {
		ErrorData error(ex);
		throw InvalidInputException("Invalid open information for '%s': %s",
		                            CurlHttpClient::UrlForMessage(info.path), error.RawMessage());
	}
	return known;
}

} // namespace

CurlHttpFileSystem::CurlHttpFileSystem(DatabaseInstance &db_p) : db(db_p) {
}

CurlRequestOptions CurlHttpFileSystem::RequestOptions(const HttpfsOpenSettings &settings) {
	CurlRequestOptions options;
	options.ca_cert_file = settings.ca_cert_file;
	return options;
}

CurlTransferControl CurlHttpFileSystem::TransferControl(const HttpfsOpenSettings &settings,
                                                        optional_ptr<FileOpener> opener) {
	CurlTransferControl control;
	control.settings = settings.retry;
	auto context = FileOpener::TryGetClientContext(opener);
	// Without a client context `interrupted` stays empty, so IsInterrupted() answers false and
	// Apply() installs no progress check.
	if (context) {
		// Held weakly: a handle may outlive the connection that opened it, and must not keep it.
		weak_ptr<ClientContext> weak;
		try {
			weak = context->shared_from_this();
		} catch (std::bad_weak_ptr &) {
			return control; // a context not held by shared ownership: reads cannot be interrupted
		}
		// Called during transfers and retry waits. Once the context is destroyed the lock yields
		// null, which counts as not interrupted.
		control.interrupted = [weak]() {
			auto strong = weak.lock();
			return strong && strong->interrupted.load();
		};
	}
	return control;
}

unique_ptr<FileHandle> CurlHttpFileSystem::OpenFileExtended(const OpenFileInfo &info, FileOpenFlags flags,
                                                            optional_ptr<FileOpener> opener) {
	if (flags.OpenForWriting()) {
		throw NotImplementedException("Cannot open '%s' for writing: http and https files are read-only",
		                              CurlHttpClient::UrlForMessage(info.path));
	}
	auto settings = HttpfsSettings::ForOpen(opener, db);
	auto handle = make_uniq<CurlHttpFileHandle>(*this, info.path, flags, RequestOptions(settings),
	                                            TransferControl(settings, opener));
	auto known = ReadExtendedInfo(info);
	// With complete metadata nothing is requested here, so a missing object first shows up when it
	// is read.
	if (!known.Complete() && !FetchMetadata(*handle, flags.ReturnNullIfNotExists())) {
		return nullptr;
	}
	// The opener's values win over the server's, so they are applied after FetchMetadata, which
	// overwrites the same fields. With just a file_size of 500 given, a server length of 600 is
	// replaced by 500, while the ETag and date stay as fetched.
	if (known.has_size) {
		handle->file_size = known.size;
	}
	if (known.has_etag) {
		handle->etag = known.etag;
	}
	if (known.has_last_modified) {
		handle->last_modified = known.last_modified;
	}
	return std::move(handle);
}

// The fallback GET replaces `head`, so the ETag and date come from the same answer as the size. A
// 404 or 410 with `missing_is_null` set returns before the fallback and leaves the handle
// unfilled.
bool CurlHttpFileSystem::FetchMetadata(CurlHttpFileHandle &handle, bool missing_is_null) {
	auto head = client.Head(handle.path, handle.options, handle.control);
	bool missing = head.status == 404 || head.status == 410;
	if (missing && missing_is_null) {
		return false;
	}
	if (missing) {
		CurlHttpClient::ThrowStatusError("HEAD", handle.path, head, "");
	}
	if (head.status >= 400 || head.ContentLength() < 0) {
		// Some servers refuse HEAD (a URL presigned for GET only) or leave out the length:
		// a one-byte ranged GET tells the same through Content-Range.
		data_t first_byte;
		head = client.GetRange(handle.path, handle.options, handle.control, 0, 1, &first_byte);
		// A 206 holds one byte, so its Content-Length would be 1; the full size follows the slash,
		// 1234 in "bytes 0-0/1234". For another success status, such as 200 from a server that
		// ignores ranges, Content-Length is used.
		auto size = head.status == 206 ? head.ContentRangeTotal() : head.ContentLength();
		if (size < 0) {
			throw IOException("HTTP GET error on '%s': the server did not give the file's size",
			                  CurlHttpClient::UrlForMessage(handle.path));
		}
		handle.file_size = static_cast<idx_t>(size);
	} else {
		handle.file_size = static_cast<idx_t>(head.ContentLength());
	}
	handle.etag = head.Header("etag");
	handle.last_modified = ParseHttpDate(head.Header("last-modified"));
	return true;
}

// Leaves the handle's position alone. A zero length returns before the bounds check, so it
// succeeds even past the end and sends nothing.
void CurlHttpFileSystem::Read(FileHandle &handle_p, void *buffer, int64_t nr_bytes, idx_t location) {
	auto &handle = handle_p.Cast<CurlHttpFileHandle>();
	auto length = NumericCast<idx_t>(nr_bytes);
	if (length == 0) {
		return;
	}
	// Subtracts because location + length could wrap around; the first test keeps the subtraction
	// from going below zero. In a 100-byte file, 20 bytes at offset 90 exceed the 10 left and
	// throw.
	if (location > handle.file_size || length > handle.file_size - location) {
		throw IOException("Cannot read %llu bytes at offset %llu from '%s': the file has %llu bytes", length,
		                  location, CurlHttpClient::UrlForMessage(handle.path), handle.file_size);
	}
	client.GetRange(handle.path, handle.options, handle.control, location, length, static_cast<data_ptr_t>(buffer));
}

// Returns fewer bytes than asked near the end, and 0 at or past it. With 100 bytes and position
// 90, a request for 20 reads 10 and moves to 100. The position advances after the read, so a read
// that throws leaves it where it was.
int64_t CurlHttpFileSystem::Read(FileHandle &handle_p, void *buffer, int64_t nr_bytes) {
	auto &handle = handle_p.Cast<CurlHttpFileHandle>();
	auto wanted = NumericCast<idx_t>(nr_bytes);
	auto available = handle.position < handle.file_size ? handle.file_size - handle.position : 0;
	auto length = MinValue<idx_t>(wanted, available);
	Read(handle, buffer, NumericCast<int64_t>(length), handle.position);
	handle.position += length;
	return NumericCast<int64_t>(length);
}

int64_t CurlHttpFileSystem::GetFileSize(FileHandle &handle) {
	return NumericCast<int64_t>(handle.Cast<CurlHttpFileHandle>().file_size);
}

timestamp_t CurlHttpFileSystem::GetLastModifiedTime(FileHandle &handle) {
	return handle.Cast<CurlHttpFileHandle>().last_modified;
}

string CurlHttpFileSystem::GetVersionTag(FileHandle &handle) {
	return handle.Cast<CurlHttpFileHandle>().etag;
}

FileType CurlHttpFileSystem::GetFileType(FileHandle &handle) {
	return FileType::FILE_TYPE_REGULAR;
}

// Any status outside 2xx gives false, but a transport failure that outlasts the retries is thrown
// by Head, so "unreachable" is not reported as "absent".
bool CurlHttpFileSystem::FileExists(const string &filename, optional_ptr<FileOpener> opener) {
	auto settings = HttpfsSettings::ForOpen(opener, db);
	auto head = client.Head(filename, RequestOptions(settings), TransferControl(settings, opener));
	return head.status >= 200 && head.status < 300;
}

vector<OpenFileInfo> CurlHttpFileSystem::Glob(const string &path, FileOpener *opener) {
	// A URL names one object and cannot be listed; '?' and '*' belong to its query, not to a pattern.
	return {OpenFileInfo(path)};
}

bool CurlHttpFileSystem::CanHandleFile(const string &fpath) {
	return IsHttpUrl(fpath);
}

// The location is not checked against the size: past the end, the next sequential read returns 0.
void CurlHttpFileSystem::Seek(FileHandle &handle, idx_t location) {
	handle.Cast<CurlHttpFileHandle>().position = location;
}

void CurlHttpFileSystem::Reset(FileHandle &handle) {
	handle.Cast<CurlHttpFileHandle>().position = 0;
}

idx_t CurlHttpFileSystem::SeekPosition(FileHandle &handle) {
	return handle.Cast<CurlHttpFileHandle>().position;
}

bool CurlHttpFileSystem::CanSeek() {
	return true;
}

bool CurlHttpFileSystem::OnDiskFile(FileHandle &handle) {
	return false;
}

string CurlHttpFileSystem::GetName() const {
	return "CurlHttpFileSystem";
}

bool CurlHttpFileSystem::SupportsOpenFileExtended() const {
	return true;
}

} // namespace duckdb
