// What governs a transfer besides its URL and TLS trust: the user's retry, time-out and
// keep-alive settings, and the way to learn that the statement reading has been interrupted.
// The libcurl options that carry them, and the outcome of one exchange, live here too.
#pragma once

#include "http_response_head.hpp"
#include "http_retry_policy.hpp"

#include "duckdb/common/common.hpp"

#include <functional>

typedef void CURL;

namespace duckdb {

struct CurlTransferControl {
	HttpRetrySettings settings;
	//! True once the statement that reads has been interrupted; empty when nothing can interrupt it.
	std::function<bool()> interrupted;

	bool IsInterrupted() const {
		return interrupted && interrupted();
	}
	//! Waits `wait_ms`, looking at the interruption a few times a second. Raises InterruptException.
	void WaitBeforeRetry(uint64_t wait_ms) const;
	//! Applies the time-outs and keep-alive, and a progress check that aborts the transfer soon
	//! after an interruption (libcurl then reports CURLE_ABORTED_BY_CALLBACK). Call after the
	//! common options, whose time-outs these replace.
	void Apply(CURL *curl) const;
};

//! The outcome of one exchange, before any decision to send it again.
struct CurlAttempt {
	HttpResponseHead head;
	//! Empty when the exchange completed; else why it did not (no connection, cut off, stalled).
	string transport_error;
	//! The transport failure is one a new connection may not meet (not a TLS or URL fault).
	bool transient = false;
	bool interrupted = false;
	//! Body bytes of the requested range written to the caller's buffer.
	idx_t received = 0;
	//! Set when the answer cannot be used at all (the server sent another range).
	string unusable;
	//! The first bytes of an error answer's body, for the error's extra information.
	string error_body;
};

} // namespace duckdb
