/*
 * Pins down the limits and invalidation rules of three in-memory caches, each keyed by three ids:
 * table snapshots with their etag, decoded manifests, and signed URLs. Time is passed in as an
 * argument, so expiry is tested against a fixed NOW without waiting. TakeEntries empties a cache
 * and RestoreEntries puts the entries back, while a generation counter tells whether an
 * invalidation came in between. The manifest and URL caches also stop at 64 tables.
 */
#include "scan/brevora_manifest_cache.hpp"
#include "scan/brevora_signed_url_cache.hpp"
#include "scan/brevora_table_listing_cache.hpp"

#include <gtest/gtest.h>

using namespace duckdb;

namespace {

constexpr int64_t NOW = 1700000000;

// The default expiry, the largest int64 value, stands for a snapshot that does not expire.
BrevoraTableSnapshot SnapshotWithId(int64_t snapshot_id, int64_t expiry = NumericLimits<int64_t>::Maximum()) {
	BrevoraTableSnapshot snapshot;
	snapshot.snapshot_id = snapshot_id;
	snapshot.expiry = expiry;
	return snapshot;
}

BrevoraSignedUrl Url(const string &path, int64_t expires_at) {
	BrevoraSignedUrl url;
	url.path = path;
	url.url = "https://storage.test/" + path + "?X-Amz-Signature=abc";
	url.url_expires_at_unix = expires_at;
	return url;
}

shared_ptr<BrevoraDecodedManifest> Manifest(int64_t snapshot_id) {
	auto manifest = make_shared_ptr<BrevoraDecodedManifest>();
	manifest->snapshot_id = snapshot_id;
	return manifest;
}

} // namespace

TEST(BrevoraTableListingCache, ServesACopyUntilSixtySecondsBeforeExpiry) {
	BrevoraTableListingCache cache;
	BrevoraTableSnapshot snapshot;
	string etag;

	// With 61 seconds left the entry is served; the second Put below replaces it with one that has
	// exactly 60 left, which is refused.
	cache.Put(1, 2, 3, SnapshotWithId(7, NOW + 61), "\"e7\"");
	ASSERT_TRUE(cache.Get(1, 2, 3, snapshot, etag, NOW));
	EXPECT_EQ(snapshot.snapshot_id, 7);
	EXPECT_EQ(etag, "\"e7\"");

	cache.Put(1, 2, 3, SnapshotWithId(7, NOW + 60), "\"e7\"");
	EXPECT_FALSE(cache.Get(1, 2, 3, snapshot, etag, NOW));
	// The expired entry is gone, and dropping it was not an invalidation.
	EXPECT_EQ(cache.Size(), 0u);
	EXPECT_EQ(cache.Generation(), 0u);

	cache.Put(1, 2, 3, SnapshotWithId(8), "\"e8\"");
	EXPECT_TRUE(cache.Get(1, 2, 3, snapshot, etag, NOW + 100LL * 365 * 24 * 3600));
	EXPECT_FALSE(cache.Get(1, 2, 4, snapshot, etag, NOW));
}

// Taken entries may be older than an invalidation that arrives while they are out, so a restore
// after Erase or Clear must drop them. Storing an entry in the meantime is no invalidation and
// blocks only the restore of its own key.
TEST(BrevoraTableListingCache, GenerationDecidesWhetherTakenEntriesComeBack) {
	BrevoraTableSnapshot snapshot;
	string etag;
	{
		// An erase of a key that is not even there still counts as an invalidation.
		BrevoraTableListingCache cache;
		cache.Put(1, 2, 3, SnapshotWithId(7), "a");
		auto taken = cache.TakeEntries();
		EXPECT_EQ(cache.Size(), 0u);
		cache.Erase(9, 9, 9);
		cache.RestoreEntries(std::move(taken));
		EXPECT_FALSE(cache.Get(1, 2, 3, snapshot, etag, NOW));
	}
	{
		BrevoraTableListingCache cache;
		cache.Put(1, 2, 3, SnapshotWithId(7), "a");
		auto taken = cache.TakeEntries();
		cache.Clear();
		cache.RestoreEntries(std::move(taken));
		EXPECT_EQ(cache.Size(), 0u);
		// Only the Clear counted: Put, the take and the refused restore left the generation alone.
		EXPECT_EQ(cache.Generation(), 1u);
	}
	{
		// An entry stored after the take wins over the taken one; the others come back.
		BrevoraTableListingCache cache;
		cache.Put(1, 2, 3, SnapshotWithId(7), "old");
		cache.Put(1, 2, 4, SnapshotWithId(5), "other");
		auto taken = cache.TakeEntries();
		cache.Put(1, 2, 3, SnapshotWithId(8), "new");
		cache.RestoreEntries(std::move(taken));
		ASSERT_TRUE(cache.Get(1, 2, 3, snapshot, etag, NOW));
		EXPECT_EQ(snapshot.snapshot_id, 8);
		EXPECT_EQ(etag, "new");
		ASSERT_TRUE(cache.Get(1, 2, 4, snapshot, etag, NOW));
		EXPECT_EQ(etag, "other");
		EXPECT_EQ(cache.Generation(), 0u);
	}
}

TEST(BrevoraManifestCache, AnswersOnlyForTheStoredSnapshotAndRefusesA65thTable) {
	BrevoraManifestCache cache;
	cache.Put(1, 1, 1, 7, Manifest(7));
	// The snapshot id has to match exactly: with 7 stored, a request for 8 misses instead of
	// getting the older manifest.
	EXPECT_EQ(cache.Get(1, 1, 1, 8), nullptr);
	auto held = cache.Get(1, 1, 1, 7);
	ASSERT_NE(held, nullptr);
	EXPECT_EQ(held->snapshot_id, 7);

	// Table 1 is already held, so these 63 tables fill the cache to its cap of 64.
	for (int64_t table = 2; table <= 64; table++) {
		cache.Put(1, 1, table, 1, Manifest(1));
	}
	EXPECT_EQ(cache.Size(), 64u);
	// A new table beyond the cap is turned away without an error.
	cache.Put(1, 1, 65, 1, Manifest(1));
	EXPECT_EQ(cache.Get(1, 1, 65, 1), nullptr);
	// A table already held may still be replaced, by an older snapshot too.
	cache.Put(1, 1, 1, 6, Manifest(6));
	EXPECT_NE(cache.Get(1, 1, 1, 6), nullptr);
	// The manifest handed out earlier outlives its cache entry.
	cache.Erase(1, 1, 1);
	EXPECT_EQ(held->snapshot_id, 7);
	EXPECT_EQ(cache.Generation(), 1u);
}

TEST(BrevoraManifestCache, RestoreStopsAtTheTableCap) {
	BrevoraManifestCache cache;
	for (int64_t table = 1; table <= 10; table++) {
		cache.Put(1, 1, table, 1, Manifest(1));
	}
	auto taken = cache.TakeEntries();
	for (int64_t table = 100; table < 160; table++) {
		cache.Put(1, 1, table, 1, Manifest(1));
	}
	// 60 tables are held when the 10 taken ones come back, 70 in all for 64 places, so six are
	// left out. The test checks the number, not which tables those are.
	cache.RestoreEntries(std::move(taken));
	EXPECT_EQ(cache.Size(), 64u);
}

TEST(BrevoraSignedUrlCache, LookupWantsMoreThanTheMinimumLife) {
	BrevoraSignedUrlCache cache;
	// The minimum life is an exclusive bound: asked for 60 seconds, the lookup leaves out "a" with
	// exactly 60 left and returns "b" with 61.
	cache.Store(1, 2, 3, 7, {Url("a", NOW + 60), Url("b", NOW + 61), Url("c", NOW + 3600)}, NOW);
	auto found = cache.Lookup(1, 2, 3, 7, {"a", "b", "c", "missing"}, 60, NOW);
	EXPECT_EQ(found.count("a"), 0u);
	EXPECT_EQ(found.count("b"), 1u);
	EXPECT_EQ(found.count("c"), 1u);
	EXPECT_EQ(found.count("missing"), 0u);
	// URLs belong to the snapshot they were stored for, so another snapshot id finds none, even
	// with no minimum life.
	EXPECT_TRUE(cache.Lookup(1, 2, 3, 8, {"c"}, 0, NOW).empty());
	// A URL that expires this very second is purged by the next lookup of its table.
	cache.Lookup(1, 2, 3, 7, {}, 0, NOW + 60);
	EXPECT_EQ(cache.UrlCount(1, 2, 3), 2u);
}

TEST(BrevoraSignedUrlCache, PurgesExactlyTheUrlsExpiredByThen) {
	BrevoraSignedUrlCache cache;
	vector<BrevoraSignedUrl> urls;
	// 617 and 1000 have no common factor, so the offsets take each value from 1 to 1000 once, in
	// scattered order: i = 1 gives 618, i = 2 gives 235, i = 1000 gives 1.
	for (int64_t i = 1; i <= 1000; i++) {
		// Stored out of expiry order, as a sign-files answer may list them.
		auto offset = (i * 617) % 1000 + 1;
		urls.push_back(Url("f" + std::to_string(offset), NOW + offset));
	}
	cache.Store(1, 1, 1, 1, urls, NOW);
	EXPECT_EQ(cache.UrlCount(1, 1, 1), 1000u);
	struct Case {
		int64_t at;
		idx_t left;
	} cases[] = {{NOW, 1000}, {NOW + 1, 999}, {NOW + 500, 500}, {NOW + 500, 500}, {NOW + 999, 1}, {NOW + 1000, 0}};
	// The times must not go backwards, because purged URLs do not return. At NOW + 500 the offsets
	// 1 to 500 are gone and 500 remain; the repeated time shows that a second purge removes
	// nothing more. A lookup with no paths still purges, and f1000, the last to expire, must be
	// found as long as anything is left.
	for (auto &c : cases) {
		cache.Lookup(1, 1, 1, 1, {}, 0, c.at);
		EXPECT_EQ(cache.UrlCount(1, 1, 1), c.left) << c.at - NOW;
		if (c.left > 0) {
			EXPECT_EQ(cache.Lookup(1, 1, 1, 1, {"f1000"}, 0, c.at).size(), 1u) << c.at - NOW;
		}
	}
}

TEST(BrevoraSignedUrlCache, APathStoredAgainExpiresWithItsLatestUrl) {
	// A path stored again (re-signed, or for a newer snapshot): the latest store decides its expiry.
	struct Case {
		const char *name;
		int64_t first_snapshot, first_expiry, second_snapshot, second_expiry;
		idx_t left_after_first_expiry, left_after_second_expiry;
	} cases[] = {
	    {"re-signed for longer", 1, NOW + 10, 1, NOW + 3600, 1, 0},
	    {"re-signed for shorter", 1, NOW + 3600, 1, NOW + 10, 0, 0},
	    {"newer snapshot for longer", 1, NOW + 10, 2, NOW + 3600, 1, 0},
	    {"newer snapshot for shorter", 1, NOW + 3600, 2, NOW + 10, 0, 0},
	};
	for (auto &c : cases) {
		BrevoraSignedUrlCache cache;
		auto first = Url("a", c.first_expiry);
		auto second = Url("a", c.second_expiry);
		// Both URLs are built from the same path, so the suffix is what tells the second from the
		// first.
		second.url += "&resigned=1";
		cache.Store(1, 1, 1, c.first_snapshot, {first}, NOW);
		cache.Store(1, 1, 1, c.second_snapshot, {second}, NOW);
		// NOW + 5 lies before both expiries, so the second URL must be found whichever of the two
		// lasts longer.
		auto found = cache.Lookup(1, 1, 1, c.second_snapshot, {"a"}, 0, NOW + 5);
		ASSERT_EQ(found.size(), 1u) << c.name;
		EXPECT_EQ(found["a"].url, second.url) << c.name;
		auto earlier = std::min(c.first_expiry, c.second_expiry);
		auto later = std::max(c.first_expiry, c.second_expiry);
		// At the earlier expiry the path survives only if its second URL is the longer one. An
		// expiry remembered from the first store must not purge the URL that replaced it.
		EXPECT_EQ(cache.Lookup(1, 1, 1, c.second_snapshot, {"a"}, 0, earlier).size(), c.left_after_first_expiry)
		    << c.name;
		cache.Lookup(1, 1, 1, c.second_snapshot, {}, 0, later);
		EXPECT_EQ(cache.UrlCount(1, 1, 1), c.left_after_second_expiry) << c.name;
	}
}

TEST(BrevoraSignedUrlCache, SnapshotOrderDecidesWhatAStoreDoes) {
	BrevoraSignedUrlCache cache;
	cache.Store(1, 1, 1, 8, {Url("p8", NOW + 3600)}, NOW);
	// A store for an older snapshot is ignored, so p7 is not found. The same snapshot adds to what
	// is held (p8 and q8), and a newer one replaces it all, leaving p9 alone.
	cache.Store(1, 1, 1, 7, {Url("p7", NOW + 3600)}, NOW);
	EXPECT_EQ(cache.Lookup(1, 1, 1, 8, {"p8", "p7"}, 0, NOW).size(), 1u);
	cache.Store(1, 1, 1, 8, {Url("q8", NOW + 3600)}, NOW);
	EXPECT_EQ(cache.UrlCount(1, 1, 1), 2u);
	cache.Store(1, 1, 1, 9, {Url("p9", NOW + 3600)}, NOW);
	EXPECT_EQ(cache.UrlCount(1, 1, 1), 1u);
	EXPECT_EQ(cache.Lookup(1, 1, 1, 9, {"p9"}, 0, NOW).size(), 1u);

	BrevoraSignedUrl no_url = Url("empty", NOW + 3600);
	no_url.url.clear();
	// An entry without a URL is skipped, so the count stays at 1.
	cache.Store(1, 1, 1, 9, {no_url}, NOW);
	EXPECT_EQ(cache.UrlCount(1, 1, 1), 1u);
	// An empty store takes no lock and changes nothing, not even for a new table.
	cache.Store(5, 5, 5, 1, {}, NOW);
	EXPECT_EQ(cache.Size(), 1u);
}

TEST(BrevoraSignedUrlCache, CapsDropTheEarliestExpiringUrlAndNewTables) {
	BrevoraSignedUrlCache cache;
	vector<BrevoraSignedUrl> urls;
	urls.reserve(BrevoraSignedUrlCache::MAX_URLS_PER_TABLE + 1);
	for (idx_t i = 0; i < BrevoraSignedUrlCache::MAX_URLS_PER_TABLE; i++) {
		urls.push_back(Url("f" + std::to_string(i), NOW + 1000 + static_cast<int64_t>(i % 500)));
	}
	// Stored last but first to expire, at NOW + 10 against NOW + 1000 to NOW + 1499 for the rest.
	// It is the one URL over the cap, so its absence shows that expiry and not storing order picks
	// what is dropped.
	urls.push_back(Url("earliest", NOW + 10));
	cache.Store(1, 1, 1, 1, urls, NOW);
	EXPECT_EQ(cache.UrlCount(1, 1, 1), BrevoraSignedUrlCache::MAX_URLS_PER_TABLE);
	EXPECT_TRUE(cache.Lookup(1, 1, 1, 1, {"earliest"}, 0, NOW).empty());

	// Together with table 1 these make 64 tables, so table 65 finds no place.
	for (int64_t table = 2; table <= 64; table++) {
		cache.Store(1, 1, table, 1, {Url("x", NOW + 100)}, NOW);
	}
	cache.Store(1, 1, 65, 1, {Url("x", NOW + 100)}, NOW);
	EXPECT_EQ(cache.Size(), 64u);
	EXPECT_EQ(cache.UrlCount(1, 1, 65), 0u);
}

TEST(BrevoraSignedUrlCache, TakeAndRestoreFollowTheGeneration) {
	BrevoraSignedUrlCache cache;
	cache.Store(1, 1, 1, 1, {Url("a", NOW + 3600), Url("b", NOW + 10)}, NOW);
	auto taken = cache.TakeEntries();
	EXPECT_EQ(cache.Size(), 0u);
	cache.RestoreEntries(std::move(taken));
	EXPECT_EQ(cache.UrlCount(1, 1, 1), 2u);
	// What comes back still expires on time.
	cache.Lookup(1, 1, 1, 1, {}, 0, NOW + 10);
	// "b" expired at NOW + 10 and "a" did not, so restored URLs must be known to the purge again,
	// not just to lookups.
	EXPECT_EQ(cache.UrlCount(1, 1, 1), 1u);

	taken = cache.TakeEntries();
	cache.Erase(1, 1, 1);
	cache.RestoreEntries(std::move(taken));
	EXPECT_EQ(cache.Size(), 0u);
}

TEST(BrevoraTableKeyHash, MixesTheThreeIds) {
	BrevoraTableKeyHash hash;
	// With the other two ids at 0 each id shows its own share: the first passes through unchanged,
	// and a 1 in the second or third place gives that place's constant. The different shares keep
	// (1, 2, 3) and (3, 2, 1) apart.
	EXPECT_EQ(hash(BrevoraTableKey {5, 0, 0}), 5u);
	EXPECT_EQ(hash(BrevoraTableKey {0, 1, 0}), static_cast<size_t>(0x9e3779b97f4a7c15ULL));
	EXPECT_EQ(hash(BrevoraTableKey {0, 0, 1}), static_cast<size_t>(0xbf58476d1ce4e5b9ULL));
	EXPECT_NE(hash(BrevoraTableKey {1, 2, 3}), hash(BrevoraTableKey {3, 2, 1}));
}
