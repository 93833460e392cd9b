#include "scan/brevora_snapshot_listing.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

TEST(BrevoraSnapshotListing, StorageWithdrawnOnlyWhenTheMarkerEndsAToken) {
	struct Case {
		const char *etag;
		bool withdrawn;
	};
	const Case cases[] = {
	    {"\"t5.7-s0\"", true},   // before the closing quote
	    {"t5.7-s0", true},       // at the end
	    {"\"t5.7-s0-x\"", true}, // before another part
	    {"\"t5.7-s01\"", false}, // another digit follows
	    {"\"t5.7-s01-s0\"", true},
	    {"\"t5.7\"", false},
	    {"", false},
	};
	for (auto &c : cases) {
		EXPECT_EQ(ETagWithdrawsStorageAccess(c.etag), c.withdrawn) << c.etag;
	}
}

} // namespace
} // namespace duckdb
