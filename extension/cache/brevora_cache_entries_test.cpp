// Entries of a cache database without a server: least-recently-used eviction with access times
// written by the test (never of the entry a call is about to read), and an entry write whose tag
// insert fails leaving the earlier entry whole.
#include "cache/brevora_cache_entries.hpp"

#include "cache/store/brevora_cache_store.hpp"

#include "duckdb.hpp"

#include <gtest/gtest.h>

using namespace duckdb;

namespace {

class CacheEntries : public ::testing::Test {
protected:
	void SetUp() override {
		Run("ATTACH ':memory:' AS qc");
		Run("CREATE TABLE qc.__qc_meta (key VARCHAR PRIMARY KEY, created_unix BIGINT, last_access_unix BIGINT, "
		    "est_bytes BIGINT)");
		// A tag row for table 666 is refused: the scripted failure of a tag insert.
		Run("CREATE TABLE qc.__qc_tags (key VARCHAR, catalog_id BIGINT, schema_id BIGINT, table_id BIGINT CHECK "
		    "(table_id <> 666), snapshot_id BIGINT)");
	}
	void Run(const string &sql) {
		auto result = connection.Query(sql);
		ASSERT_FALSE(result->HasError()) << sql << ": " << result->GetError();
	}
	void AddEntry(const string &key, int64_t last_access, int64_t bytes) {
		Run("CREATE TABLE qc.r_" + key + " AS SELECT 1 AS x");
		Run("INSERT INTO qc.__qc_meta VALUES ('" + key + "', 0, " + std::to_string(last_access) + ", " +
		    std::to_string(bytes) + ")");
		Run("INSERT INTO qc.__qc_tags VALUES ('" + key + "', 1, 2, 3, 4)");
	}
	string Keys(const string &table = "__qc_meta") {
		auto result = connection.Query("SELECT string_agg(key, ',' ORDER BY key) FROM qc." + table);
		auto value = result->GetValue(0, 0);
		return value.IsNull() ? "" : value.ToString();
	}
	string ResultTables() {
		auto result = connection.Query(
		    "SELECT string_agg(table_name, ',' ORDER BY table_name) FROM duckdb_tables() WHERE database_name = 'qc' "
		    "AND starts_with(table_name, 'r_')");
		auto value = result->GetValue(0, 0);
		return value.IsNull() ? "" : value.ToString();
	}

	shared_ptr<BrevoraCacheStore> store =
	    make_shared_ptr<BrevoraCacheStore>("", "qc", make_uniq<DuckDB>(nullptr), 0, 0);
	unique_ptr<Connection> owned_connection = store->Connect();
	Connection &connection = *owned_connection;
};

TEST_F(CacheEntries, EvictsLeastRecentlyUsedThenSmallestKeyUntilUnderTheLimit) {
	struct Case {
		int64_t limit;
		string keep; // the entry a call is about to read
		string remaining;
		bool keep_oversized;
	} cases[] = {
	    {0, "", "a,b,c,d", false},    // eviction off
	    {-5, "", "a,b,c,d", false},   // eviction off
	    {1000, "", "a,b,c,d", false}, // at the limit: nothing goes
	    {999, "", "a,b,d", false},    // c is the oldest
	    {600, "", "b,d", false},      // then a and b share a second: the smaller key goes first
	    {100, "", "", false},         // below one entry: everything goes
	    {999, "c", "b,c,d", false},   // the oldest is kept: the next oldest goes instead
	    {250, "c", "c", false},       // everything else goes; the kept entry fits alone
	    {100, "c", "c", true},        // the kept entry alone is above the limit: it stays, and says so
	};
	for (auto &c : cases) {
		Run("DELETE FROM qc.__qc_meta");
		Run("DELETE FROM qc.__qc_tags");
		for (auto key : {"a", "b", "c", "d"}) {
			Run(string("DROP TABLE IF EXISTS qc.r_") + key);
		}
		AddEntry("a", 200, 250);
		AddEntry("b", 200, 250);
		AddEntry("c", 100, 250);
		AddEntry("d", 300, 250);
		EXPECT_EQ(EvictCachedResults(*store, connection, c.limit, c.keep), c.keep_oversized) << "limit " << c.limit;
		EXPECT_EQ(Keys(), c.remaining) << "limit " << c.limit;
		EXPECT_EQ(Keys("__qc_tags"), c.remaining) << "limit " << c.limit;
		string tables;
		for (auto &key : StringUtil::Split(c.remaining, ',')) {
			tables += (tables.empty() ? "r_" : ",r_") + key;
		}
		EXPECT_EQ(ResultTables(), tables) << "limit " << c.limit;
	}
}

TEST_F(CacheEntries, FailedTagInsertLeavesTheEarlierEntryWhole) {
	AddEntry("k", 5, 128);
	Run("BEGIN TRANSACTION");
	Run("CREATE OR REPLACE TABLE qc.r_k AS SELECT 2 AS x");
	vector<CacheTag> tags {{1, 2, 3, 10}, {1, 2, 666, 11}};
	EXPECT_THROW(CommitCacheEntry(*store, connection, "k", 50, 128, tags), IOException);
	EXPECT_FALSE(connection.HasActiveTransaction());
	auto earlier = connection.Query("SELECT last_access_unix, (SELECT x FROM qc.r_k) FROM qc.__qc_meta");
	ASSERT_EQ(earlier->RowCount(), 1u);
	EXPECT_EQ(earlier->GetValue(0, 0).GetValue<int64_t>(), 5);
	EXPECT_EQ(earlier->GetValue(1, 0).GetValue<int64_t>(), 1);
	EXPECT_EQ(Keys("__qc_tags"), "k");

	tags.pop_back();
	Run("BEGIN TRANSACTION");
	Run("CREATE OR REPLACE TABLE qc.r_k AS SELECT 2 AS x");
	CommitCacheEntry(*store, connection, "k", 50, 128, tags);
	auto row = connection.Query("SELECT created_unix, last_access_unix, est_bytes, (SELECT x FROM qc.r_k) FROM "
	                            "qc.__qc_meta");
	ASSERT_EQ(row->RowCount(), 1u);
	EXPECT_EQ(row->GetValue(0, 0).GetValue<int64_t>(), 50);
	EXPECT_EQ(row->GetValue(1, 0).GetValue<int64_t>(), 50);
	EXPECT_EQ(row->GetValue(2, 0).GetValue<int64_t>(), 128);
	EXPECT_EQ(row->GetValue(3, 0).GetValue<int64_t>(), 2);
	EXPECT_EQ(Keys(), "k");
	EXPECT_EQ(Keys("__qc_tags"), "k");
}

} // namespace
