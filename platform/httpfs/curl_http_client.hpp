// HTTP(S) requests on libcurl for the https file system: HEAD and ranged GET, TLS verified
// against the system's trust store or a given CA file, each parsed once per process. Each
// request is sent again on transient faults as `CurlTransferControl` allows (curl_http_retry.cpp);
// a single exchange is made here.
#pragma once

#include "curl_transfer_control.hpp"
#include "http_response_head.hpp"

#include "duckdb/common/common.hpp"
#include "duckdb/common/mutex.hpp"

typedef void CURL;

namespace duckdb {

struct CurlRequestOptions {
	//! A PEM file of trusted CAs that replaces the default trust store; empty keeps the default.
	string ca_cert_file;
};

class CurlHttpClient {
public:
	CurlHttpClient();
	~CurlHttpClient();
	CurlHttpClient(const CurlHttpClient &) = delete;
	CurlHttpClient &operator=(const CurlHttpClient &) = delete;

	//! Sends a HEAD request, again after a transient fault. An answer of 400 or above is
	//! returned, not raised: the caller decides whether another request can learn the same.
	HttpResponseHead Head(const string &url, const CurlRequestOptions &options, const CurlTransferControl &control);
	//! Reads exactly `length` bytes starting at `offset` into `buffer` with a ranged GET. A server
	//! that ignores the range and sends the whole object is read up to the requested bytes. A body
	//! cut short is resumed from the first missing byte.
	//! Raises HTTPException for an answer of 400 or above, IOException when there is no answer
	//! or it is short, InterruptException when the statement is interrupted.
	HttpResponseHead GetRange(const string &url, const CurlRequestOptions &options, const CurlTransferControl &control,
	                          idx_t offset, idx_t length, data_ptr_t buffer);

	//! Raises the HTTPException that reports a failed answer: "HTTP <METHOD> error on '<url>'
	//! (HTTP 403 Forbidden)", with status, reason, headers and body as extra information.
	[[noreturn]] static void ThrowStatusError(const string &method, const string &url, const HttpResponseHead &head,
	                                          const string &body);
	//! The URL as error messages show it. The query of a presigned URL is its signature, a
	//! credential, so it is left out.
	static string UrlForMessage(const string &url);

private:
	//! One exchange, never repeated: a HEAD when `buffer` is null, else a ranged GET.
	CurlAttempt PerformOnce(const string &url, const CurlRequestOptions &options, const CurlTransferControl &control,
	                        idx_t offset, idx_t length, data_ptr_t buffer);

	//! A handle whose connections were verified against `ca_cert_file`'s trust, or a new one.
	CURL *Acquire(const string &ca_cert_file);
	void Release(CURL *curl, const string &ca_cert_file);

	struct IdleHandle {
		CURL *curl;
		//! The trust its kept-alive connections were verified against: libcurl reuses a connection
		//! whatever store a new request would verify against, so handles are not shared across.
		string ca_cert_file;
	};

	mutex lock;
	//! Easy handles between requests; each keeps its connections alive for the next request.
	vector<IdleHandle> idle;
};

} // namespace duckdb
