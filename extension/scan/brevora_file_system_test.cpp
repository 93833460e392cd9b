/*
 * Pins down two decisions the file system makes from text alone: which error messages count as an
 * access refusal, and which paths it claims.
 */
#include "scan/brevora_file_system.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

TEST(BrevoraFileSystem, OnlyAccessRefusalsAreSignedAgain) {
	struct Case {
		const char *message;
		bool denied;
	};
	// Neither a bare reason word nor a bare 403 is enough, so a 500 that mentions 403 is not taken
	// for a refusal.
	const Case cases[] = {
	    {"HTTP GET error on 'https://h/storage/k' (HTTP 403 Forbidden)", true},
	    {"HTTP GET error on 'https://h/storage/k' (HTTP 401 Unauthorized)", true},
	    {"HTTP GET error on 'https://h/storage/k' (HTTP 404 Not Found)", false},
	    {"HTTP GET error (HTTP 403 forbidden)", false}, // the test is case-sensitive
	    {"Forbidden", false},
	    {"HTTP 500 Internal Server Error after 403 retries", false},
	};
	for (auto &c : cases) {
		EXPECT_EQ(BrevoraFileSystem::IsAccessDeniedError(c.message), c.denied) << c.message;
	}
}

TEST(BrevoraFileSystem, HandlesOnlyLowerCaseIdentities) {
	DBConfig config;
	DuckDB db(nullptr, &config);
	BrevoraFileSystem fs(*db.instance);
	EXPECT_TRUE(fs.CanHandleFile("brevorafs:317c"));
	EXPECT_FALSE(fs.CanHandleFile("BREVORAFS:317c"));
	EXPECT_FALSE(fs.CanHandleFile("https://h/brevorafs:317c"));
	// The payload 317c is only "1|", no full identity, yet it comes back as the single match:
	// globbing does not require a payload that decodes.
	auto globbed = fs.Glob("brevorafs:317c");
	ASSERT_EQ(globbed.size(), 1u);
	EXPECT_EQ(globbed[0].path, "brevorafs:317c");
}

} // namespace
} // namespace duckdb
