/*
 * Carries out one HTTP exchange on a fresh libcurl easy handle. The setters only store values;
 * Perform turns them into options, builds the header list, blocks until the transfer ends and then
 * reads back status, final URL and headers. While it blocks, OnHeader and OnBody reach the
 * caller's callbacks or the response through one TransferState. The callbacks are held as raw
 * pointers, so they must outlive Perform. Transfer failures are reported in response.error.
 */
#include "platform/brevora_http_session.hpp"

#include "shared_trust_store.hpp"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace duckdb {

// Folds only the ASCII letters A to Z, so the order does not depend on the locale. "Content-Type"
// and "content-type" are each not less than the other and therefore share one map key; when one
// name is a prefix of the other, the shorter sorts first.
bool CaseInsensitiveLess::operator()(const std::string &a, const std::string &b) const {
	size_t n = a.size() < b.size() ? a.size() : b.size();
	for (size_t i = 0; i < n; i++) {
		unsigned char ca = static_cast<unsigned char>(a[i]);
		unsigned char cb = static_cast<unsigned char>(b[i]);
		if (ca >= 'A' && ca <= 'Z') {
			ca = static_cast<unsigned char>(ca - 'A' + 'a');
		}
		if (cb >= 'A' && cb <= 'Z') {
			cb = static_cast<unsigned char>(cb - 'A' + 'a');
		}
		if (ca != cb) {
			return ca < cb;
		}
	}
	return a.size() < b.size();
}

namespace {

// Derived from the map's own ordering, so the two can never disagree about which names are the
// same.
bool CaseInsensitiveEquals(const std::string &a, const std::string &b) {
	CaseInsensitiveLess less;
	return !less(a, b) && !less(b, a);
}

// Must run before the first easy handle is created; sessions starting at once on several threads
// wait for a single initialization.
void EnsureCurlGlobalInit() {
	static std::once_flag once;
	std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyHandleDeleter {
	void operator()(CURL *handle) const {
		curl_easy_cleanup(handle);
	}
};

// Header values carry the bearer token: overwrite them before the memory is released.
void WipeBytes(char *data, size_t size) {
	// Writes through a volatile pointer are kept even though the memory is about to be freed and
	// is not read again.
	volatile char *p = data;
	for (size_t i = 0; i < size; i++) {
		p[i] = 0;
	}
}

// curl_slist_append stores its own copy of each line, so the copies are wiped here, before
// curl_slist_free_all releases them.
struct HeaderListDeleter {
	void operator()(curl_slist *list) const {
		for (curl_slist *item = list; item; item = item->next) {
			if (item->data) {
				WipeBytes(item->data, std::strlen(item->data));
			}
		}
		curl_slist_free_all(list);
	}
};

// Lives on Perform's stack for the length of the transfer. A null write callback collects the body
// in the response; a null header callback ignores the raw lines.
struct TransferState {
	BrevoraHttpResponse *response;
	const BrevoraHeaderCallback *header_callback;
	const BrevoraWriteCallback *write_callback;
};

size_t OnBody(char *data, size_t size, size_t count, void *user) {
	auto &state = *static_cast<TransferState *>(user);
	size_t bytes = size * count;
	if (state.write_callback) {
		// A short count makes libcurl abort the transfer with a write error.
		return (*state.write_callback)(data, bytes) ? bytes : 0;
	}
	state.response->text.append(data, bytes);
	return bytes;
}

// Runs for the header lines of every answer in a redirect chain, not only the last. Returning 0
// aborts the transfer; response.header is filled separately in Perform.
size_t OnHeader(char *data, size_t size, size_t count, void *user) {
	auto &state = *static_cast<TransferState *>(user);
	size_t bytes = size * count;
	if (state.header_callback && !(*state.header_callback)(std::string(data, bytes))) {
		return 0;
	}
	return bytes;
}

} // namespace

BrevoraHttpSession::BrevoraHttpSession() = default;
BrevoraHttpSession::~BrevoraHttpSession() {
	for (auto &entry : headers) {
		WipeBytes(&entry.second[0], entry.second.size());
	}
}

void BrevoraHttpSession::SetUrl(std::string url_p) {
	url = std::move(url_p);
}
void BrevoraHttpSession::SetHeaders(BrevoraHttpHeader headers_p) {
	headers = std::move(headers_p);
}
void BrevoraHttpSession::SetBody(std::string body_p) {
	body = std::move(body_p);
}
void BrevoraHttpSession::SetSslOptions(BrevoraSslOptions options) {
	ssl = std::move(options);
}
void BrevoraHttpSession::SetRedirects(BrevoraRedirectOptions options) {
	redirects = options;
}
void BrevoraHttpSession::SetTimeoutMs(int64_t timeout_ms_p) {
	timeout_ms = timeout_ms_p;
}
void BrevoraHttpSession::SetHeaderCallback(const BrevoraHeaderCallback *callback) {
	header_callback = callback;
}
void BrevoraHttpSession::SetWriteCallback(const BrevoraWriteCallback *callback) {
	write_callback = callback;
}

BrevoraHttpResponse BrevoraHttpSession::Perform(BrevoraHttpMethod method) {
	BrevoraHttpResponse response;
	if (performed) {
		response.error.code = CURLE_FAILED_INIT;
		response.error.message = "HTTP session used twice";
		return response;
	}
	// Set before the handle is created, so a failed creation uses up the session too.
	performed = true;
	EnsureCurlGlobalInit();
	std::unique_ptr<CURL, EasyHandleDeleter> easy(curl_easy_init());
	if (!easy) {
		response.error.code = CURLE_FAILED_INIT;
		response.error.message = "could not create an HTTP transfer";
		return response;
	}
	CURL *h = easy.get();
	char error_buffer[CURL_ERROR_SIZE];
	// libcurl may leave the buffer untouched, and its first byte later decides whether it holds a
	// message.
	error_buffer[0] = '\0';
	TransferState state {&response, header_callback, write_callback};

	curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
	// Keeps libcurl from using signals for time-outs, which would disturb a multi-threaded host
	// process.
	curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(h, CURLOPT_URL, url.c_str());
	curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");

	curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, ssl.verify_peer ? 1L : 0L);
	// libcurl expects 2, not 1, for a full check of the host name.
	curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, ssl.verify_host ? 2L : 0L);
	curl_easy_setopt(h, CURLOPT_SSL_VERIFYSTATUS, ssl.verify_status ? 1L : 0L);
	// Every exchange opens its own connection; the trust store it verifies against is parsed
	// once per process and shared.
	TrustSetup trust;
	if (ssl.verify_peer) {
		// A trust failure returns before anything is sent, so status_code stays 0 and request_sent
		// stays false.
		trust = SharedTrustStore::ForRequest(url, ssl.ca_file);
		if (!trust.error.empty()) {
			response.url = url;
			response.error.code = CURLE_SSL_CACERT_BADFILE;
			response.error.message = trust.error;
			return response;
		}
		SharedTrustStore::Apply(h, trust);
	} else {
		SharedTrustStore::ApplyUnverified(h);
	}

	curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, redirects.follow ? 1L : 0L);
	curl_easy_setopt(h, CURLOPT_MAXREDIRS, redirects.max_redirects);
	// Applies to each redirect target whatever the first URL was: without allow_http even an http
	// to http redirect is refused.
	curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirects.allow_http ? "http,https" : "https");
	// Credentials stay with the host they were meant for; libcurl drops a custom
	// Authorization header on a redirect to another host unless told otherwise.
	curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
	// Keeps a POST a POST after 301, 302 and 303, where libcurl would otherwise switch to GET.
	curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));

	curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));

	curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
	curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
	curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
	curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);

	bool sends_body = false;
	switch (method) {
	case BrevoraHttpMethod::GET:
		curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
		break;
	case BrevoraHttpMethod::POST:
		curl_easy_setopt(h, CURLOPT_POST, 1L);
		sends_body = true;
		break;
	case BrevoraHttpMethod::PUT:
		// Changes only the verb; the body goes out because POSTFIELDS is set below.
		curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
		sends_body = true;
		break;
	case BrevoraHttpMethod::PATCH:
		curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PATCH");
		sends_body = true;
		break;
	case BrevoraHttpMethod::DELETE:
		curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
		break;
	}
	if (sends_body) {
		// The explicit size lets the body contain zero bytes. libcurl does not copy POSTFIELDS, so
		// body must stay unchanged until the transfer ends.
		curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
		curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
	}

	std::unique_ptr<curl_slist, HeaderListDeleter> header_list;
	auto append_header = [&](std::string line) {
		curl_slist *next = curl_slist_append(header_list.get(), line.c_str());
		WipeBytes(&line[0], line.size());
		if (next) {
			// Appending to a non-empty list returns the same head, so ownership is released first;
			// reset alone would free the list it is about to hold.
			header_list.release();
			header_list.reset(next);
		}
	};
	for (auto &entry : headers) {
		if (!sends_body && CaseInsensitiveEquals(entry.first, "Content-Type")) {
			// A GET or DELETE carries no body, so it does not describe one either.
			continue;
		}
		// "Name;" is libcurl's way of sending a header with an empty value.
		append_header(entry.second.empty() ? entry.first + ";" : entry.first + ": " + entry.second);
	}
	// The lookup ignores case, so a caller's own "expect" header is respected.
	if (sends_body && headers.find("Expect") == headers.end()) {
		// Without this libcurl waits for a 100 Continue before large bodies.
		append_header("Expect:");
	}
	// libcurl keeps only the pointer; header_list has to live past curl_easy_perform.
	curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

	CURLcode result = curl_easy_perform(h);

	// Read even after a failure: a transfer aborted in its body reports, for example, status 200
	// together with an error.
	long status = 0;
	curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
	response.status_code = status;
	char *effective_url = nullptr;
	if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective_url) == CURLE_OK && effective_url) {
		response.url = effective_url;
	} else {
		response.url = url;
	}
	// The headers of the final answer (after redirects), as libcurl parsed them.
	struct curl_header *previous = nullptr;
	while (struct curl_header *header = curl_easy_nextheader(h, CURLH_HEADER, -1, previous)) {
		// A header name that occurs more than once keeps its last value.
		response.header[header->name] = header->value ? header->value : "";
		previous = header;
	}
	if (result != CURLE_OK) {
		response.error.code = static_cast<int>(result);
		response.error.message = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(result);
		long request_bytes = 0;
		curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
		// The size counts all requests of the exchange, so a redirect refused after the first
		// answer still reports true.
		response.error.request_sent = request_bytes > 0;
	}
	return response;
}

} // namespace duckdb
