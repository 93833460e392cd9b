//===----------------------------------------------------------------------===//
// Repeating a request that the server throttled (HTTP 429 or 503): how long to wait,
// and the loop that waits and sends again within the caps.
//===----------------------------------------------------------------------===//
#pragma once

#include "platform/brevora_http_types.hpp"

#include <functional>

namespace duckdb {

class BrevoraThrottle {
public:
	//! One request is sent at most this many times.
	static constexpr int MAX_SENDS = 6;
	//! A Retry-After above this many seconds is waited as this many.
	static constexpr int64_t RETRY_AFTER_CAP_SECONDS = 30;
	//! The waits of one call never add up to more than this.
	static constexpr int64_t TOTAL_WAIT_CAP_MS = 45000;
	static constexpr int64_t JITTER_BASE_MS = 200;
	static constexpr int64_t JITTER_CAP_MS = 5000;

	using Attempt = std::function<BrevoraHttpResponse()>;
	using Sleeper = std::function<void(int64_t milliseconds)>;
	//! Draws a whole number of milliseconds in [0, cap].
	using JitterSource = std::function<int64_t(int64_t cap)>;

	static bool IsThrottled(long status_code);
	//! The wait a Retry-After header asks for in milliseconds (capped), or -1 when the
	//! header is absent or unusable (a date, zero, negative, no digits, out of range).
	static int64_t RetryAfterMs(const BrevoraHttpHeader &header);
	//! Upper bound of the random wait before send number n + 1 (n counts from 0).
	static int64_t JitterCapMs(int n);

	//! Sends until the answer is not throttled or a cap is reached; returns the last answer.
	//! With `retry_503` false only a 429 is repeated: a 503 may come after the server acted.
	static BrevoraHttpResponse PerformWithThrottleRetry(const Attempt &attempt, const Sleeper &sleep = RealSleep,
	                                                    const JitterSource &jitter = RandomJitter,
	                                                    bool retry_503 = true);

	//! Sleeps on the steady clock.
	static void RealSleep(int64_t milliseconds);
	//! Uniform on [0, cap] from a per-thread generator seeded once from the platform's random source.
	static int64_t RandomJitter(int64_t cap);
};

} // namespace duckdb
