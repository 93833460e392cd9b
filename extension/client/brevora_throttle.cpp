/*
 * Sends a request through a caller's function and repeats it while the server throttles. Each wait
 * comes from the Retry-After header when that is usable, else from the jitter source under a bound
 * that grows with the send count. Sleeping and drawing are passed in, so the loop can run without
 * a real clock.
 */
#include "client/brevora_throttle.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace duckdb {

bool BrevoraThrottle::IsThrottled(long status_code) {
	return status_code == 429 || status_code == 503;
}

int64_t BrevoraThrottle::RetryAfterMs(const BrevoraHttpHeader &header) {
	auto entry = header.find("Retry-After");
	if (entry == header.end()) {
		return -1;
	}
	const char *text = entry->second.c_str();
	char *end = nullptr;
	// strtoll sets errno only on failure, so an old ERANGE would otherwise reject a good number.
	errno = 0;
	long long seconds = std::strtoll(text, &end, 10);
	// Text after the digits is ignored: "5s" gives 5 seconds.
	if (end == text || errno == ERANGE || seconds <= 0) {
		return -1;
	}
	if (seconds > RETRY_AFTER_CAP_SECONDS) {
		seconds = RETRY_AFTER_CAP_SECONDS;
	}
	return static_cast<int64_t>(seconds) * 1000;
}

int64_t BrevoraThrottle::JitterCapMs(int n) {
	// 200 << 5 would be 6400, already above the cap, and returning here also keeps the shift small
	// for large `n`.
	if (n >= 5) {
		return JITTER_CAP_MS;
	}
	int64_t cap = JITTER_BASE_MS << n;
	return cap < JITTER_CAP_MS ? cap : JITTER_CAP_MS;
}

BrevoraHttpResponse BrevoraThrottle::PerformWithThrottleRetry(const Attempt &attempt, const Sleeper &sleep,
                                                              const JitterSource &jitter, bool retry_503) {
	int64_t total_waited = 0;
	for (int n = 0;; n++) {
		BrevoraHttpResponse result = attempt();
		bool repeatable = result.status_code == 429 || (retry_503 && result.status_code == 503);
		if (!repeatable || n == MAX_SENDS - 1) {
			return result;
		}
		int64_t wait = RetryAfterMs(result.header);
		if (wait < 0) {
			wait = jitter(JitterCapMs(n));
		}
		total_waited += wait;
		// The wait is counted before it is slept. With 20 s each time the totals are 20000, 40000
		// and 60000, so the third is refused and the throttled answer goes back at once.
		if (total_waited > TOTAL_WAIT_CAP_MS) {
			return result;
		}
		sleep(wait);
	}
}

void BrevoraThrottle::RealSleep(int64_t milliseconds) {
	// sleep_for measures on the steady clock, so a wall-clock change does not stretch the wait.
	std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int64_t BrevoraThrottle::RandomJitter(int64_t cap) {
	thread_local std::mt19937 generator(static_cast<uint32_t>(std::random_device()()));
	std::uniform_int_distribution<int64_t> distribution(0, cap);
	return distribution(generator);
}

} // namespace duckdb
