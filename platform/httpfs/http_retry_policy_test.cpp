/*
 * Checks the retry rules without any network: which statuses merit another try, how long to wait
 * before it, and how a Retry-After value becomes seconds. NextWait takes the number of the retry
 * counted from 1, the server's pause in seconds or -1 for none, and an output in milliseconds;
 * false means the request is not sent again.
 */
#include "http_retry_policy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using duckdb::HttpRetryPolicy;
using duckdb::HttpRetrySettings;

TEST(HttpRetryPolicy, OnlyAnswersThatMaySucceedLaterAreRetried) {
	for (int status : {408, 429, 500, 502, 503, 504, 599}) {
		EXPECT_TRUE(HttpRetryPolicy::IsRetryableStatus(status)) << status;
	}
	// 403 is left to the scan's re-signing, 404 will not change, and a redirect or success is no fault.
	for (int status : {0, 200, 206, 304, 400, 401, 403, 404, 410, 416, 600}) {
		EXPECT_FALSE(HttpRetryPolicy::IsRetryableStatus(status)) << status;
	}
}

TEST(HttpRetryPolicy, WaitsGrowByTheBackoffUntilTheTriesAreUsedUp) {
	HttpRetrySettings settings;
	settings.retries = 3;
	settings.retry_wait_ms = 100;
	settings.retry_backoff = 4;
	HttpRetryPolicy policy(settings);
	uint64_t wait = 0;
	// The wait is retry_wait_ms * backoff^(retry - 1): 100, then 100 * 4 = 400, then 100 * 16 =
	// 1600.
	ASSERT_TRUE(policy.NextWait(1, -1, wait));
	EXPECT_EQ(wait, 100u);
	ASSERT_TRUE(policy.NextWait(2, -1, wait));
	EXPECT_EQ(wait, 400u);
	ASSERT_TRUE(policy.NextWait(3, -1, wait));
	EXPECT_EQ(wait, 1600u);
	EXPECT_FALSE(policy.NextWait(4, -1, wait));

	settings.retries = 0;
	EXPECT_FALSE(HttpRetryPolicy(settings).NextWait(1, -1, wait)) << "0 retries sends once";
}

TEST(HttpRetryPolicy, OddSettingsNeverGiveAHugeOrNegativeWait) {
	// An overflowing product is capped at MAX_WAIT_MS. A NaN, infinite or negative factor counts
	// as 1, so the wait stays at 100, while a factor of 0 is taken as given and yields 0.
	struct Case {
		uint64_t wait_ms;
		double backoff;
		uint64_t retry;
		uint64_t expected;
	} cases[] = {
	    {100, 1e300, 50, HttpRetryPolicy::MAX_WAIT_MS},
	    {UINT64_MAX, 4, 1, HttpRetryPolicy::MAX_WAIT_MS},
	    {100, std::numeric_limits<double>::quiet_NaN(), 3, 100},
	    {100, std::numeric_limits<double>::infinity(), 3, 100},
	    {100, -2, 3, 100},
	    {100, 0, 3, 0},
	    {0, 4, 3, 0},
	};
	for (auto &c : cases) {
		HttpRetrySettings settings;
		settings.retries = 1000;
		settings.retry_wait_ms = c.wait_ms;
		settings.retry_backoff = c.backoff;
		// No case expects 12345, so a call that returns true without writing the wait fails.
		uint64_t wait = 12345;
		ASSERT_TRUE(HttpRetryPolicy(settings).NextWait(c.retry, -1, wait));
		EXPECT_EQ(wait, c.expected) << c.wait_ms << " " << c.backoff << " " << c.retry;
	}
}

TEST(HttpRetryPolicy, RetryAfterIsWaitedInFullOrNotAtAll) {
	HttpRetrySettings settings;
	settings.retry_wait_ms = 100;
	// The factor and the number of retries stay at their defaults, so the 400 expected for the
	// second retry also pins a default factor of 4.
	HttpRetryPolicy policy(settings);
	uint64_t wait = 0;
	ASSERT_TRUE(policy.NextWait(1, 2, wait));
	EXPECT_EQ(wait, 2000u) << "the server's pause, longer than our own";
	ASSERT_TRUE(policy.NextWait(2, 0, wait));
	EXPECT_EQ(wait, 400u) << "never shorter than our own back-off";
	ASSERT_TRUE(policy.NextWait(1, 30, wait));
	EXPECT_EQ(wait, 30000u);
	EXPECT_FALSE(policy.NextWait(1, 31, wait)) << "a pause beyond the longest wait fails at once";

	// -1 stands for no usable value, which an HTTP date also gives. Too many digits are clamped to
	// 1000000000 instead, so NextWait still sees a pause too long to wait for.
	struct Case {
		const char *value;
		int64_t seconds;
	} cases[] = {{"5", 5},       {" 7\r\n", 7}, {"0", 0},
	             {"", -1},       {"  ", -1},    {"-1", -1},
	             {"+3", -1},     {"1.5", -1},   {"Wed, 21 Oct 2026 07:28:00 GMT", -1},
	             {"99999999999999999999999", 1000000000}};
	for (auto &c : cases) {
		EXPECT_EQ(HttpRetryPolicy::ParseRetryAfterSeconds(c.value), c.seconds) << "'" << c.value << "'";
	}
}
