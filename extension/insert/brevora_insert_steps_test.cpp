/*
 * Checks the parts of an insert against an in-memory DuckDB: the choice of temp directory and file
 * name, the renewal margin of a staging slot, the commit backoff, the parked rows and the Parquet
 * COPY. The first two tests call plain functions with tables of cases. The fixture tests register
 * the table function in a fresh database, park rows in the process-wide registry and read them
 * back through SQL. That registry outlives the fixture's database, so the tests also check that
 * entries are erased.
 */
#include "insert/brevora_insert_steps.hpp"
#include "insert/brevora_pending_insert_function.hpp"
#include "insert/brevora_pending_insert_registry.hpp"

#include "duckdb/common/types/column/column_data_collection.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"
#include "duckdb/main/extension/extension_loader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <unistd.h>

namespace duckdb {
namespace {

TEST(InsertSteps, TempDirectoryIsTheFirstOfTmpdirTempTmpThatIsSet) {
	using Env = std::map<string, string>;
	struct Case {
		Env env;
		const char *expected;
	} cases[] = {
	    {{{"TMPDIR", "/a"}, {"TEMP", "/b"}, {"TMP", "/c"}}, "/a"},
	    {{{"TMPDIR", ""}, {"TEMP", ""}, {"TMP", "/c"}}, "/c"},
	    {{{"TEMP", "/b"}}, "/b"},
	    {{}, "/tmp"},
	};
	for (auto &c : cases) {
		// The lookup answers a missing variable with an empty string, the same as one set to
		// nothing, so in the second case TMPDIR and TEMP are passed over and "/c" wins.
		auto directory = InsertTempDirectory([&](const string &name) {
			auto found = c.env.find(name);
			return found == c.env.end() ? string() : found->second;
		});
		EXPECT_EQ(directory, c.expected);
	}
	auto first = InsertTempFileName();
	auto second = InsertTempFileName();
	EXPECT_NE(first, second);
	EXPECT_EQ(first.rfind("brevora_insert_", 0), 0u);
	EXPECT_EQ(first.substr(first.size() - 8), ".parquet");
}

TEST(InsertSteps, SlotRenewalAndBackoffBounds) {
	const int64_t now = 1000000;
	struct Case {
		int64_t expires_at;
		bool renew;
	} slots[] = {
	    {0, false},         // no expiry given
	    {now + 59, true},   // inside the margin
	    {now + 60, false},  // exactly the margin is enough
	    {now + 3600, false},
	    {now - 5, true},    // already expired
	};
	for (auto &c : slots) {
		EXPECT_EQ(StagingSlotNeedsRenewal(c.expires_at, now), c.renew) << c.expires_at - now;
	}
	// The limit doubles from 50 ms. Attempt 5 would give 50 * 32 = 1600, so the cap of 1500 takes
	// over from there.
	int64_t expected[] = {50, 100, 200, 400, 800, 1500, 1500};
	for (int attempt = 0; attempt < 7; attempt++) {
		EXPECT_EQ(CommitBackoffLimitMs(attempt), expected[attempt]) << attempt;
	}
}

class PendingInsertTest : public ::testing::Test {
protected:
	void SetUp() override {
		ExtensionLoader loader(*db.instance, "brevora_test");
		RegisterPendingInsertFunction(loader);
	}
	// Builds one BIGINT column holding 0 to count - 1, so a test can check the sum as well as the
	// count.
	shared_ptr<ColumnDataCollection> Rows(idx_t count) {
		auto rows = make_shared_ptr<ColumnDataCollection>(Allocator::DefaultAllocator(),
		                                                  vector<LogicalType> {LogicalType::BIGINT});
		ColumnDataAppendState append;
		rows->InitializeAppend(append);
		DataChunk chunk;
		chunk.Initialize(Allocator::DefaultAllocator(), {LogicalType::BIGINT});
		for (idx_t i = 0; i < count; i++) {
			// The value goes in at index size() before the cardinality is raised, so the next free
			// row is the one written.
			chunk.SetValue(0, chunk.size(), Value::BIGINT(int64_t(i)));
			chunk.SetCardinality(chunk.size() + 1);
			if (chunk.size() == STANDARD_VECTOR_SIZE) {
				rows->Append(append, chunk);
				// A full chunk has to be emptied before the next SetValue, which would otherwise
				// write past its capacity.
				chunk.Reset();
			}
		}
		// Flushes the rows left after the last full chunk; the chunk is empty here when the count
		// is a multiple of the vector size.
		rows->Append(append, chunk);
		return rows;
	}
	// Success gives an empty string, so a search for an expected message also fails when the
	// statement unexpectedly works.
	string Error(Connection &connection, const string &sql) {
		auto result = connection.Query(sql);
		return result->HasError() ? result->GetError() : "";
	}
	DuckDB db {nullptr};
};

TEST_F(PendingInsertTest, RowsAreReadableOnlyByTheirOwnConnectionUntilErased) {
	Connection owner(db), other(db);
	auto &registry = PendingInsertRegistry::Instance();
	PendingInsertBatch batch;
	batch.rows = Rows(3000);
	batch.column_names = {"n"};
	batch.column_types = {LogicalType::BIGINT};
	// Bind compares this with the id of the connection running the query; with the default
	// INVALID_INDEX the owner would be refused too.
	batch.reader = owner.context->GetConnectionId();
	auto id = registry.Register(batch);
	auto next = registry.Register(PendingInsertBatch());
	EXPECT_EQ(next, id + 1) << "ids rise by one";
	registry.Erase(next);

	auto sql = "SELECT count(*), sum(n) FROM __brevora_pending_insert(" + std::to_string(id) + ")";
	// Both halves bind the same id separately, giving two scans with their own positions over one
	// shared collection.
	auto twice = owner.Query(sql + " UNION ALL " + sql);
	ASSERT_FALSE(twice->HasError()) << twice->GetError();
	ASSERT_EQ(twice->RowCount(), 2u);
	for (idx_t row = 0; row < 2; row++) {
		EXPECT_EQ(twice->GetValue(0, row).ToString(), "3000") << "read twice, not consumed";
	}
	auto unknown = "__brevora_pending_insert: id " + std::to_string(id) + " is unknown or already consumed";
	EXPECT_NE(Error(other, sql).find(unknown), string::npos) << "another connection cannot read them";
	EXPECT_NE(Error(owner, "SELECT * FROM __brevora_pending_insert(NULL)")
	              .find("__brevora_pending_insert requires a BIGINT id argument"),
	          string::npos);
	registry.Erase(id);
	EXPECT_NE(Error(owner, sql).find(unknown), string::npos);
}

TEST_F(PendingInsertTest, CopyWritesTheRowsAndLeavesNothingParkedWhenItFails) {
	Connection connection(db);
	char directory[] = "/tmp/brevora_insert_steps_XXXXXX";
	ASSERT_NE(mkdtemp(directory), nullptr);
	// The quote in the file name checks that the path is escaped when it is put into the COPY
	// statement.
	auto path = string(directory) + "/rows's.parquet";
	CopyRowsToParquet(*connection.context, Rows(5000), {"n"}, {LogicalType::BIGINT}, path);
	auto back = connection.Query("SELECT count(*), sum(n) FROM read_parquet('" +
	                             StringUtil::Replace(path, "'", "''") + "')");
	ASSERT_FALSE(back->HasError()) << back->GetError();
	EXPECT_EQ(back->GetValue(0, 0).ToString(), "5000");
	// The sum of 0 to 4999 is 4999 * 5000 / 2 = 12497500.
	EXPECT_EQ(back->GetValue(1, 0).ToString(), "12497500");
	// The file goes first because rmdir removes only an empty directory.
	std::remove(path.c_str());
	rmdir(directory);

	auto &registry = PendingInsertRegistry::Instance();
	try {
		CopyRowsToParquet(*connection.context, Rows(1), {"n"}, {LogicalType::BIGINT}, "/nonexistent-dir/x.parquet");
		FAIL() << "the COPY cannot write there";
	} catch (IOException &error) {
		EXPECT_NE(string(error.what()).find("Brevora INSERT: internal COPY failed: "), string::npos) << error.what();
	}
	// Ids rise by one, so the id before this probe's is the one the failed COPY used, provided
	// nothing else registers in between.
	auto after = registry.Register(PendingInsertBatch());
	registry.Erase(after);
	EXPECT_FALSE(registry.Get(after - 1).rows) << "the failed COPY's rows were erased";
}

} // namespace
} // namespace duckdb
