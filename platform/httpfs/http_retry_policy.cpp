#include "http_retry_policy.hpp"

#include <cmath>

namespace duckdb {

HttpRetryPolicy::HttpRetryPolicy(const HttpRetrySettings &settings_p) : settings(settings_p) {
}

bool HttpRetryPolicy::IsRetryableStatus(int status) {
	return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

int64_t HttpRetryPolicy::ParseRetryAfterSeconds(const std::string &value) {
	size_t begin = value.find_first_not_of(" \t");
	size_t end = value.find_last_not_of(" \t\r\n");
	if (begin == std::string::npos) {
		return -1;
	}
	int64_t seconds = 0;
	for (size_t i = begin; i <= end; i++) {
		char c = value[i];
		if (c < '0' || c > '9') {
			return -1; // an HTTP date, a sign or a word: left to the caller
		}
		if (seconds > 1000000000) {
			return 1000000000; // far beyond any wait we take; no need to count further
		}
		seconds = seconds * 10 + (c - '0');
	}
	return seconds;
}

bool HttpRetryPolicy::NextWait(uint64_t retry, int64_t retry_after_seconds, uint64_t &wait_ms) const {
	if (retry == 0 || retry > settings.retries) {
		return false;
	}
	// Computed in floating point and clamped before converting: a large backoff or retry number
	// would overflow an integer, and a NaN or negative backoff from the settings must not turn
	// into a huge wait.
	double backoff = settings.retry_backoff;
	if (!std::isfinite(backoff) || backoff < 0) {
		backoff = 1;
	}
	double wait = static_cast<double>(settings.retry_wait_ms) * std::pow(backoff, static_cast<double>(retry - 1));
	if (!(wait >= 0)) {
		wait = 0;
	}
	wait = std::fmin(wait, static_cast<double>(MAX_WAIT_MS));
	if (retry_after_seconds >= 0) {
		double asked = static_cast<double>(retry_after_seconds) * 1000.0;
		if (asked > static_cast<double>(MAX_WAIT_MS)) {
			return false;
		}
		wait = std::fmax(wait, asked);
	}
	wait_ms = static_cast<uint64_t>(wait);
	return true;
}

} // namespace duckdb
