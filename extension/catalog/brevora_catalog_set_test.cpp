/*
 * Checks when the set lists, what a miss costs and how long entries live, with an in-memory list
 * in place of the server and a clock that moves only through Advance. The tests set server_names,
 * call the set and compare the listings counter, which LoadEntries raises before it may throw. The
 * engine connection only supplies the ClientContext that the set hands on.
 */
#include "catalog/brevora_catalog_set.hpp"

#include "duckdb/catalog/catalog_entry.hpp"
#include "duckdb/common/exception.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

//! A set over a list of names standing in for the server's listing.
class ListedSet : public BrevoraCatalogSet {
public:
	vector<string> server_names;
	int listings = 0;
	bool fail = false;
	BrevoraCatalogSet::Clock::time_point clock_value;

	// The set asks now for the time, so both sides of the 2 s limit can be tested to the
	// nanosecond.
	ListedSet() {
		now = [this] { return clock_value; };
	}

	void Advance(std::chrono::nanoseconds step) {
		clock_value += step;
	}

protected:
	void LoadEntries(ClientContext &context, BrevoraLoadResult &result,
	                 const case_insensitive_set_t &known_names) override {
		listings++;
		if (fail) {
			throw IOException("server unreachable");
		}
		for (auto &name : server_names) {
			result.listed_names.insert(name);
			// Known names are listed without an entry, as LoadEntries must do, so a set that
			// dropped or replaced them would fail the identity test.
			if (known_names.find(name) == known_names.end()) {
				result.entries[name] = make_shared_ptr<CatalogEntry>(CatalogType::TABLE_ENTRY, name, 0);
			}
		}
	}
};

class CatalogSetTest : public ::testing::Test {
protected:
	DuckDB db {nullptr};
	Connection con {db};
	ClientContext &context = *con.context;
	ListedSet set;
};

TEST_F(CatalogSetTest, MissesListAgainAtMostOncePerTwoSeconds) {
	set.server_names = {"a"};
	EXPECT_EQ(set.GetEntry(context, "absent"), nullptr);
	EXPECT_EQ(set.listings, 1) << "the full listing that found nothing is not repeated at once";
	EXPECT_EQ(set.GetEntry(context, "absent"), nullptr);
	EXPECT_EQ(set.listings, 2);
	// The miss was recorded at time 0 by the second lookup. 1999999999 ns is still below 2 s; one
	// more nanosecond reaches it, and as the comparison is strict the third listing runs.
	set.Advance(std::chrono::nanoseconds(1999999999));
	EXPECT_EQ(set.GetEntry(context, "absent"), nullptr);
	EXPECT_EQ(set.listings, 2) << "within 2 s of the recorded miss";
	set.Advance(std::chrono::nanoseconds(1));
	EXPECT_EQ(set.GetEntry(context, "absent"), nullptr);
	EXPECT_EQ(set.listings, 3);
	EXPECT_EQ(set.GetLoadedEntry(context, "other"), nullptr);
	EXPECT_EQ(set.listings, 3) << "GetLoadedEntry never lists on a miss";
}

TEST_F(CatalogSetTest, NewServerNamesAppearAndOldEntriesKeepIdentity) {
	set.server_names = {"sales", "stock"};
	auto sales = set.GetEntry(context, "SALES");
	ASSERT_NE(sales, nullptr);
	EXPECT_EQ(sales->name, "sales");

	set.server_names = {"sales", "orders"};
	auto orders = set.GetEntry(context, "orders");
	ASSERT_NE(orders, nullptr);
	EXPECT_EQ(set.listings, 2);
	EXPECT_EQ(set.GetEntry(context, "sales"), sales) << "an entry handed out keeps its identity";

	// stock vanished from the listing: it left the set, but whoever holds it still can use it.
	set.Advance(std::chrono::seconds(5));
	auto listings = set.listings;
	// The refresh that brought orders already took stock out, so this lookup misses and lists
	// again, leaving sales and orders for the scan.
	EXPECT_EQ(set.GetEntry(context, "stock"), nullptr);
	EXPECT_EQ(set.listings, listings + 1);
	int seen = 0;
	set.Scan(context, [&](CatalogEntry &) { seen++; });
	EXPECT_EQ(seen, 2);
}

TEST_F(CatalogSetTest, RetiredEntriesLiveWhileReferenced) {
	set.server_names = {"t"};
	auto held = set.GetEntry(context, "t");
	weak_ptr<CatalogEntry> watch = held;
	// The first Reset moves t to the retired list and the second lets that list go, so from then
	// on only held keeps t alive.
	set.Reset();
	set.Reset();
	set.EnsureLoaded(context);
	set.Reset();
	EXPECT_FALSE(watch.expired()) << "a holder's reference outlives every generation";
	held.reset();
	set.Reset();
	EXPECT_TRUE(watch.expired());
}

TEST_F(CatalogSetTest, CreateDropAndUnloadedCreate) {
	set.server_names = {"a"};
	EXPECT_TRUE(set.EnsureLoaded(context));
	EXPECT_FALSE(set.EnsureLoaded(context));
	auto &created = set.CreateEntry("b", make_shared_ptr<CatalogEntry>(CatalogType::TABLE_ENTRY, "b", 0));
	EXPECT_EQ(set.GetLoadedEntry(context, "B").get(), &created);
	set.DropEntry("b");
	EXPECT_EQ(set.GetLoadedEntry(context, "b"), nullptr);

	set.MarkUnloaded();
	// While the set is unloaded, c is only kept alive; the lookup below loads the set and finds c
	// through server_names.
	set.CreateEntry("c", make_shared_ptr<CatalogEntry>(CatalogType::TABLE_ENTRY, "c", 0));
	set.server_names = {"a", "c"};
	auto listings = set.listings;
	auto c = set.GetEntry(context, "c");
	ASSERT_NE(c, nullptr);
	EXPECT_NE(c.get(), static_cast<CatalogEntry *>(nullptr));
	EXPECT_EQ(set.listings, listings + 1) << "an entry created while unloaded is listed from the server";
}

TEST_F(CatalogSetTest, FailedListingLeavesTheSetUnloaded) {
	set.server_names = {"a"};
	set.fail = true;
	EXPECT_THROW(set.GetEntry(context, "a"), IOException);
	EXPECT_FALSE(set.IsLoaded());
	set.fail = false;
	EXPECT_NE(set.GetEntry(context, "a"), nullptr);
	EXPECT_EQ(set.listings, 2);
}

TEST_F(CatalogSetTest, InvalidatedSetListsOnceWithNewEntries) {
	set.server_names = {"a", "b"};
	auto a = set.GetEntry(context, "a");
	// Marking leaves the old entries in place until the next load, which passes no known names and
	// so builds a new entry for a.
	set.MarkUnloaded();
	auto again = set.GetEntry(context, "a");
	EXPECT_EQ(set.listings, 2);
	EXPECT_NE(again, a);
	set.GetEntry(context, "b");
	EXPECT_EQ(set.listings, 2);
}

} // namespace
} // namespace duckdb
