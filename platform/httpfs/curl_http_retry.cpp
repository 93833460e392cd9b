// The request loop of the https file system: each HEAD or ranged GET is sent again after a
// transient fault, as the user's retry settings allow, and a ranged GET cut short resumes from
// its first missing byte rather than reading the range again.
#include "curl_http_client.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"

#include <curl/curl.h>

#include <ctime>

namespace duckdb {

namespace {

// The server's Retry-After in seconds: delay-seconds, or an HTTP date turned into the time left
// until it. -1 when there is none.
int64_t RetryAfterSeconds(const HttpResponseHead &head) {
	if (!head.HasHeader("retry-after")) {
		return -1;
	}
	auto value = head.Header("retry-after");
	auto seconds = HttpRetryPolicy::ParseRetryAfterSeconds(value);
	if (seconds >= 0) {
		return seconds;
	}
	auto when = curl_getdate(value.c_str(), nullptr);
	if (when < 0) {
		return -1;
	}
	auto now = std::time(nullptr);
	return when > now ? static_cast<int64_t>(when - now) : 0;
}

string Attempts(uint64_t tries) {
	return tries > 1 ? StringUtil::Format(" (after %llu attempts)", tries) : string();
}

// Waits before repetition `retry` when one is allowed; false when the failure is final.
bool MayRetry(const HttpRetryPolicy &policy, const CurlTransferControl &control, uint64_t retry,
              int64_t retry_after_seconds) {
	uint64_t wait_ms = 0;
	if (!policy.NextWait(retry, retry_after_seconds, wait_ms)) {
		return false;
	}
	control.WaitBeforeRetry(wait_ms);
	return true;
}

} // namespace

HttpResponseHead CurlHttpClient::Head(const string &url, const CurlRequestOptions &options,
                                      const CurlTransferControl &control) {
	HttpRetryPolicy policy(control.settings);
	for (uint64_t tries = 1;; tries++) {
		auto attempt = PerformOnce(url, options, control, 0, 0, nullptr);
		if (attempt.interrupted) {
			throw InterruptException();
		}
		if (!attempt.transport_error.empty()) {
			if (attempt.transient && MayRetry(policy, control, tries, -1)) {
				continue;
			}
			throw IOException("HTTP HEAD error on '%s': %s%s", UrlForMessage(url), attempt.transport_error,
			                  Attempts(tries));
		}
		if (HttpRetryPolicy::IsRetryableStatus(attempt.head.status) &&
		    MayRetry(policy, control, tries, RetryAfterSeconds(attempt.head))) {
			continue;
		}
		return std::move(attempt.head);
	}
}

HttpResponseHead CurlHttpClient::GetRange(const string &url, const CurlRequestOptions &options,
                                          const CurlTransferControl &control, idx_t offset, idx_t length,
                                          data_ptr_t buffer) {
	HttpRetryPolicy policy(control.settings);
	idx_t done = 0;
	// The ETag of the answer that delivered the first bytes: resumed bytes must come from the
	// same version of the object, or the buffer would mix two of them.
	string etag;
	bool have_etag = false;
	for (uint64_t tries = 1;; tries++) {
		auto attempt = PerformOnce(url, options, control, offset + done, length - done, buffer + done);
		if (attempt.interrupted) {
			throw InterruptException();
		}
		if (!attempt.unusable.empty()) {
			throw IOException("HTTP GET error on '%s': %s", UrlForMessage(url), attempt.unusable);
		}
		if (attempt.received > 0 || (attempt.head.status >= 200 && attempt.head.status < 300)) {
			auto answered = attempt.head.Header("etag");
			if (!have_etag) {
				etag = answered;
				have_etag = true;
			} else if (!etag.empty() && !answered.empty() && answered != etag) {
				throw IOException("HTTP GET error on '%s': the object changed while it was being read (ETag %s, "
				                  "then %s)",
				                  UrlForMessage(url), etag, answered);
			}
		}
		done += attempt.received;
		if (done == length && attempt.head.status < 400) {
			// Every byte arrived; a connection lost after them costs nothing.
			return std::move(attempt.head);
		}
		if (!attempt.transport_error.empty()) {
			if (attempt.transient && MayRetry(policy, control, tries, -1)) {
				continue;
			}
			throw IOException("HTTP GET error on '%s': %s%s", UrlForMessage(url), attempt.transport_error,
			                  Attempts(tries));
		}
		if (attempt.head.status >= 400) {
			if (HttpRetryPolicy::IsRetryableStatus(attempt.head.status) &&
			    MayRetry(policy, control, tries, RetryAfterSeconds(attempt.head))) {
				continue;
			}
			ThrowStatusError("GET", url, attempt.head, attempt.error_body);
		}
		// A complete answer with fewer bytes than asked for: the body was cut where the
		// connection could still be closed cleanly.
		if (MayRetry(policy, control, tries, -1)) {
			continue;
		}
		throw IOException("HTTP GET error on '%s': expected %llu bytes from offset %llu, received %llu%s",
		                  UrlForMessage(url), length, offset, done, Attempts(tries));
	}
}

} // namespace duckdb
