#include "curl_transfer_control.hpp"

#include "duckdb/common/exception.hpp"

#include <curl/curl.h>

#include <chrono>
#include <climits>
#include <thread>

namespace duckdb {

namespace {

// How often an idle wait looks at the interruption; libcurl calls the progress check at least
// once a second on its own, and more often while data flows.
constexpr uint64_t WAIT_SLICE_MS = 50;

int OnProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
	auto &control = *static_cast<const CurlTransferControl *>(user);
	return control.IsInterrupted() ? 1 : 0;
}

long ClampSeconds(uint64_t seconds) {
	return seconds > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<long>(seconds);
}

} // namespace

void CurlTransferControl::WaitBeforeRetry(uint64_t wait_ms) const {
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
	while (true) {
		if (IsInterrupted()) {
			throw InterruptException();
		}
		auto now = std::chrono::steady_clock::now();
		if (now >= until) {
			return;
		}
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
		std::this_thread::sleep_for(std::chrono::milliseconds(MinValue<uint64_t>(left, WAIT_SLICE_MS)));
	}
}

void CurlTransferControl::Apply(CURL *curl) const {
	auto timeout = ClampSeconds(settings.timeout_seconds);
	// Connecting, and then receiving no byte at all, are both bounded by the time-out: a stalled
	// server fails the attempt (and may be retried) instead of holding the statement.
	curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
	curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, timeout > 0 ? 1L : 0L);
	curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
	curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, settings.keep_alive ? 0L : 1L);
	if (interrupted) {
		curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
		curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
		curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
	}
}

} // namespace duckdb
