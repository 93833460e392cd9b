#include "curl_http_client.hpp"

#include "shared_trust_store.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/exception/http_exception.hpp"
#include "duckdb/common/string_util.hpp"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace duckdb {

namespace {

// Enough idle connections for the engine's scan threads without holding sockets unbounded.
constexpr idx_t MAX_IDLE_HANDLES = 16;
// An error answer's body is kept only as extra information for the error.
constexpr idx_t MAX_ERROR_BODY = 4096;

void InitializeCurlOnce() {
	static std::once_flag once;
	std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

string SchemeOf(const string &url) {
	auto colon = url.find("://");
	return colon == string::npos ? string() : StringUtil::Lower(url.substr(0, colon));
}

struct Transfer {
	HttpResponseHead head;
	//! Where the requested bytes go (null for HEAD).
	data_ptr_t out = nullptr;
	idx_t offset = 0;
	idx_t wanted = 0;
	idx_t received = 0;
	//! Bytes of the answer body still to drop before the requested range begins.
	idx_t to_skip = 0;
	bool body_started = false;
	//! Set when the transfer was cut off on purpose after the requested bytes arrived.
	bool stopped_early = false;
	string error_body;
	string failure;
};

size_t OnHeader(char *data, size_t size, size_t count, void *user) {
	auto &transfer = *static_cast<Transfer *>(user);
	transfer.head.AddLine(string(data, size * count));
	return size * count;
}

size_t OnBody(char *data, size_t size, size_t count, void *user) {
	auto &transfer = *static_cast<Transfer *>(user);
	idx_t total = size * count;
	if (transfer.head.status >= 300 && transfer.head.status < 400) {
		return total; // the body of a redirect being followed
	}
	if (!transfer.body_started) {
		transfer.body_started = true;
		auto status = transfer.head.status;
		if (status == 206) {
			if (transfer.head.ContentRangeStart() != static_cast<int64_t>(transfer.offset)) {
				transfer.failure = "the server answered a different range (" +
				                   transfer.head.Header("content-range") + ")";
				return 0;
			}
		} else if (status == 200) {
			// The whole object follows: drop what precedes the requested range.
			transfer.to_skip = transfer.offset;
		}
	}
	if (transfer.head.status >= 400) {
		auto room = MAX_ERROR_BODY - MinValue<idx_t>(transfer.error_body.size(), MAX_ERROR_BODY);
		transfer.error_body.append(data, MinValue<idx_t>(room, total));
		return total;
	}
	if (!transfer.out) {
		return total;
	}
	idx_t used = MinValue<idx_t>(transfer.to_skip, total);
	transfer.to_skip -= used;
	idx_t copy = MinValue<idx_t>(total - used, transfer.wanted - transfer.received);
	memcpy(transfer.out + transfer.received, data + used, copy);
	transfer.received += copy;
	if (transfer.received == transfer.wanted && used + copy < total) {
		// The server sends more than was asked for: stop reading instead of draining it.
		transfer.stopped_early = true;
		return 0;
	}
	return total;
}

//! The trust a request verifies against, kept until its transfer ends. Raises, before any
//! connection is made, when an https URL cannot be verified because the CA file is unusable.
TrustSetup RequestTrust(const string &method, const string &url, const CurlRequestOptions &options) {
	auto setup = SharedTrustStore::ForRequest(url, options.ca_cert_file);
	if (!setup.error.empty()) {
		throw IOException("HTTP %s error on '%s': %s", method, CurlHttpClient::UrlForMessage(url), setup.error);
	}
	return setup;
}

void ApplyCommonOptions(CURL *curl, const string &url, const TrustSetup &trust, Transfer &transfer,
                        char *error_buffer) {
	curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
	// Follow redirects, but never from https down to plain http.
	curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
	curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
	curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, SchemeOf(url) == "https" ? "https" : "http,https");
	curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
	curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
	SharedTrustStore::Apply(curl, trust);
	curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
	curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
	curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
	error_buffer[0] = '\0';
}

string TransportError(CURLcode code, const char *error_buffer) {
	return error_buffer[0] ? string(error_buffer) : string(curl_easy_strerror(code));
}

// Faults of the path to the server, which a new connection may not meet. Certificate, URL and
// protocol faults are not among them: sending again would only fail the same way.
bool IsTransientTransportError(CURLcode code) {
	switch (code) {
	case CURLE_COULDNT_RESOLVE_HOST:
	case CURLE_COULDNT_CONNECT:
	case CURLE_OPERATION_TIMEDOUT:
	case CURLE_PARTIAL_FILE:
	case CURLE_RECV_ERROR:
	case CURLE_SEND_ERROR:
	case CURLE_GOT_NOTHING:
	case CURLE_SSL_CONNECT_ERROR:
	case CURLE_HTTP2:
	case CURLE_HTTP2_STREAM:
		return true;
	default:
		return false;
	}
}

} // namespace

CurlHttpClient::CurlHttpClient() {
}

CurlHttpClient::~CurlHttpClient() {
	for (auto &handle : idle) {
		curl_easy_cleanup(handle.curl);
	}
}

CURL *CurlHttpClient::Acquire(const string &ca_cert_file) {
	{
		lock_guard<mutex> guard(lock);
		for (idx_t i = idle.size(); i > 0; i--) {
			if (idle[i - 1].ca_cert_file != ca_cert_file) {
				continue;
			}
			auto curl = idle[i - 1].curl;
			idle.erase(idle.begin() + (i - 1));
			curl_easy_reset(curl);
			return curl;
		}
	}
	InitializeCurlOnce();
	auto curl = curl_easy_init();
	if (!curl) {
		throw IOException("HTTP client could not be created");
	}
	return curl;
}

void CurlHttpClient::Release(CURL *curl, const string &ca_cert_file) {
	CURL *evicted = nullptr;
	{
		lock_guard<mutex> guard(lock);
		if (idle.size() >= MAX_IDLE_HANDLES) {
			// The longest idle goes: after a change of trust, the handles of the old one.
			evicted = idle.front().curl;
			idle.erase(idle.begin());
		}
		idle.push_back(IdleHandle {curl, ca_cert_file});
	}
	if (evicted) {
		curl_easy_cleanup(evicted);
	}
}

CurlAttempt CurlHttpClient::PerformOnce(const string &url, const CurlRequestOptions &options,
                                        const CurlTransferControl &control, idx_t offset, idx_t length,
                                        data_ptr_t buffer) {
	Transfer transfer;
	transfer.out = buffer;
	transfer.offset = offset;
	transfer.wanted = length;
	char error_buffer[CURL_ERROR_SIZE];
	string range;
	auto trust = RequestTrust(buffer ? "GET" : "HEAD", url, options);
	auto curl = Acquire(options.ca_cert_file);
	ApplyCommonOptions(curl, url, trust, transfer, error_buffer);
	control.Apply(curl);
	if (buffer) {
		range = to_string(offset) + "-" + to_string(offset + length - 1);
		curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
	} else {
		curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
	}
	auto code = curl_easy_perform(curl);
	Release(curl, options.ca_cert_file);

	CurlAttempt attempt;
	attempt.head = std::move(transfer.head);
	attempt.received = transfer.received;
	attempt.unusable = std::move(transfer.failure);
	attempt.error_body = std::move(transfer.error_body);
	if (code == CURLE_ABORTED_BY_CALLBACK) {
		attempt.interrupted = true;
	} else if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped_early)) {
		attempt.transport_error = TransportError(code, error_buffer);
		attempt.transient = IsTransientTransportError(code);
	}
	return attempt;
}

void CurlHttpClient::ThrowStatusError(const string &method, const string &url, const HttpResponseHead &head,
                                      const string &body) {
	auto reason = head.reason.empty() ? HttpResponseHead::StandardReason(head.status) : head.reason;
	throw HTTPException(head.status, body, head.headers, reason, "HTTP %s error on '%s' (%s)", method,
	                    UrlForMessage(url), head.StatusText());
}

string CurlHttpClient::UrlForMessage(const string &url) {
	auto cut = url.find_first_of("?#");
	return cut == string::npos ? url : url.substr(0, cut);
}

} // namespace duckdb
