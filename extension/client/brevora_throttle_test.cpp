#include "client/brevora_throttle.hpp"
#include "duckdb.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace duckdb;

namespace {

BrevoraHttpResponse Answer(long status, const char *retry_after = nullptr) {
	BrevoraHttpResponse response;
	response.status_code = status;
	if (retry_after) {
		response.header["retry-after"] = retry_after;
	}
	return response;
}

struct Run {
	int sends = 0;
	vector<int64_t> waits;
	vector<int64_t> jitter_caps;
	long final_status = 0;
};

//! Answers `status` (with `retry_after`) every time; the jitter always draws its cap.
Run Throttled(long status, const char *retry_after, bool retry_503 = true) {
	Run run;
	auto response = BrevoraThrottle::PerformWithThrottleRetry(
	    [&]() {
		    run.sends++;
		    return Answer(status, retry_after);
	    },
	    [&](int64_t ms) { run.waits.push_back(ms); },
	    [&](int64_t cap) {
		    run.jitter_caps.push_back(cap);
		    return cap;
	    },
	    retry_503);
	run.final_status = response.status_code;
	return run;
}

} // namespace

TEST(BrevoraThrottle, RetryAfterIsReadLikeStrtollAndCapped) {
	struct Case {
		const char *value;
		int64_t expected_ms;
	} cases[] = {
	    {"2", 2000},     {"20", 20000}, {"120", 30000},   {"30", 30000},  {"  7", 7000},
	    {"+3", 3000},    {"5s", 5000},  {"0", -1},        {"-1", -1},     {"soon", -1},
	    {"", -1},        {"Wed, 21 Oct 2015 07:28:00 GMT", -1}, {"99999999999999999999", -1},
	};
	for (auto &c : cases) {
		BrevoraHttpHeader header;
		header["Retry-After"] = c.value;
		EXPECT_EQ(BrevoraThrottle::RetryAfterMs(header), c.expected_ms) << "Retry-After: " << c.value;
	}
	EXPECT_EQ(BrevoraThrottle::RetryAfterMs(BrevoraHttpHeader()), -1);
}

TEST(BrevoraThrottle, SendsAndWaitsStayWithinTheCaps) {
	struct Case {
		long status;
		const char *retry_after;
		int sends;
		vector<int64_t> waits;
	} cases[] = {
	    // 2 s each time: five waits of 2 s, six sends in all.
	    {429, "2", 6, {2000, 2000, 2000, 2000, 2000}},
	    // 20 s, then 40 s in total; a third wait would make 60 s and is not taken.
	    {429, "20", 3, {20000, 20000}},
	    // 120 s is waited as 30 s; a second would make 60 s.
	    {503, "120", 2, {30000}},
	    // Without the header: random waits under 200, 400, 800, 1600 and 3200 ms.
	    {429, nullptr, 6, {200, 400, 800, 1600, 3200}},
	    {503, "0", 6, {200, 400, 800, 1600, 3200}},
	};
	for (auto &c : cases) {
		auto run = Throttled(c.status, c.retry_after);
		EXPECT_EQ(run.sends, c.sends) << c.status << " " << (c.retry_after ? c.retry_after : "(none)");
		EXPECT_EQ(run.waits, c.waits) << c.status << " " << (c.retry_after ? c.retry_after : "(none)");
		EXPECT_EQ(run.final_status, c.status);
	}
}

TEST(BrevoraThrottle, OnlyThrottlingAnswersAreRepeated) {
	for (long status : {200L, 201L, 400L, 401L, 404L, 500L, 502L, 0L}) {
		auto run = Throttled(status, "1");
		EXPECT_EQ(run.sends, 1) << status;
		EXPECT_TRUE(run.waits.empty());
	}
	// A request that must not be applied twice repeats a 429 but not a 503.
	EXPECT_EQ(Throttled(503, "1", false).sends, 1);
	EXPECT_EQ(Throttled(429, "1", false).sends, 6);
}

TEST(BrevoraThrottle, StopsAtTheFirstAnswerThatIsNotThrottled) {
	int sends = 0;
	vector<int64_t> waits;
	auto response = BrevoraThrottle::PerformWithThrottleRetry(
	    [&]() { return ++sends < 3 ? Answer(503, "1") : Answer(200); }, [&](int64_t ms) { waits.push_back(ms); });
	EXPECT_EQ(response.status_code, 200);
	EXPECT_EQ(sends, 3);
	EXPECT_EQ(waits, vector<int64_t>({1000, 1000}));
}

TEST(BrevoraThrottle, RandomJitterStaysInItsRange) {
	for (int n = 0; n < 7; n++) {
		int64_t cap = BrevoraThrottle::JitterCapMs(n);
		EXPECT_LE(cap, BrevoraThrottle::JITTER_CAP_MS);
		for (int i = 0; i < 200; i++) {
			int64_t wait = BrevoraThrottle::RandomJitter(cap);
			EXPECT_GE(wait, 0);
			EXPECT_LE(wait, cap);
		}
	}
	EXPECT_EQ(BrevoraThrottle::JitterCapMs(0), 200);
	EXPECT_EQ(BrevoraThrottle::JitterCapMs(4), 3200);
	EXPECT_EQ(BrevoraThrottle::JitterCapMs(5), 5000);
}

TEST(BrevoraThrottle, RealSleepWaitsAtLeastTheAskedTime) {
	// The one case with a real clock: a 1 s Retry-After is actually waited.
	int sends = 0;
	auto start = std::chrono::steady_clock::now();
	auto response = BrevoraThrottle::PerformWithThrottleRetry(
	    [&]() { return ++sends == 1 ? Answer(429, "1") : Answer(200); });
	auto elapsed = std::chrono::steady_clock::now() - start;
	EXPECT_EQ(response.status_code, 200);
	EXPECT_EQ(sends, 2);
	EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1000);
}
