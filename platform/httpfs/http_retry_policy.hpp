// When a failed read of an http(s) object is worth sending again, and how long to wait first.
// Only reads go through here, and a read can be repeated without harm: the answers that say
// "try again" (408, 429, 5xx), a lost connection and a body cut short are retried a bounded number
// of times with exponential back-off, and a server's Retry-After is never cut short.
// Free of the engine and of libcurl so that it can be tested on its own.
#pragma once

#include <cstdint>
#include <string>

namespace duckdb {

//! The user's settings for reads of http(s) files.
struct HttpRetrySettings {
	//! Repetitions after the first try; 0 sends each request once.
	uint64_t retries = 3;
	//! The wait before the first repetition; each later one waits `retry_backoff` times longer.
	uint64_t retry_wait_ms = 100;
	double retry_backoff = 4;
	//! Seconds without progress (connecting, or no byte of the answer) before a transfer is given
	//! up as stalled; 0 sets no bound.
	uint64_t timeout_seconds = 30;
	//! Keep connections open for the next request.
	bool keep_alive = true;
};

class HttpRetryPolicy {
public:
	//! No single wait is longer than this, however the settings multiply. A Retry-After beyond it
	//! is not waited for: the failure is reported at once instead of hanging the statement.
	static constexpr uint64_t MAX_WAIT_MS = 30000;

	explicit HttpRetryPolicy(const HttpRetrySettings &settings);

	//! Statuses that say the same request may succeed later: 408, 429 and every 5xx.
	static bool IsRetryableStatus(int status);
	//! A Retry-After in delay-seconds form; -1 when absent or not a plain non-negative number.
	static int64_t ParseRetryAfterSeconds(const std::string &value);

	//! Whether repetition number `retry` (1 for the first) may be sent, and if so the wait before
	//! it in `wait_ms`. `retry_after_seconds` is the server's Retry-After, -1 when it gave none.
	bool NextWait(uint64_t retry, int64_t retry_after_seconds, uint64_t &wait_ms) const;

private:
	HttpRetrySettings settings;
};

} // namespace duckdb
