/*
 * Checks the settings readers against a database whose configuration has the settings registered
 * before a fixture test body runs. The clamp table needs no connection; the fixture tests change
 * values with SET, RESET or the client's own variables and read them back through a connection's
 * context. Each fixture test builds its own database, so a value set in one is not seen in the
 * next.
 */
#include "brevora_settings.hpp"

#include "duckdb/main/client_context.hpp"
#include "duckdb/main/config.hpp"

#include <gtest/gtest.h>

namespace duckdb {

namespace {

class SettingsTest : public ::testing::Test {
protected:
	// db is declared before con, so the instance exists when the connection opens. Registration
	// goes to that instance's configuration; without it the SET statements below would fail on
	// unknown names.
	SettingsTest() : db(nullptr), con(db) {
		BrevoraSettings::Register(DBConfig::GetConfig(*db.instance));
	}
	// A failed ASSERT returns from this helper only; the calling test goes on with the setting
	// unchanged.
	void Run(const string &sql) {
		auto result = con.Query(sql);
		ASSERT_FALSE(result->HasError()) << result->GetError();
	}
	ClientContext &Context() {
		return *con.context;
	}
	DuckDB db;
	Connection con;
};

} // namespace

TEST(SignFilesBatchSizeClamp, Table) {
	// The pairs sit on both sides of each limit: 0 falls back to 900 while 1 is kept, and 1000001
	// is cut to 1000000, which itself passes unchanged.
	struct Case {
		int64_t in, out;
	} cases[] = {{0, 900}, {-5, 900}, {INT64_MIN, 900}, {1, 1}, {900, 900}, {1000000, 1000000}, {1000001, 1000000},
	             {2000000, 1000000}};
	for (auto &c : cases) {
		EXPECT_EQ(BrevoraSettings::ClampSignFilesBatchSize(c.in), c.out) << c.in;
	}
}

TEST_F(SettingsTest, DefaultsWhenNothingIsSet) {
	auto &context = Context();
	EXPECT_TRUE(BrevoraSettings::EnableQueryHistory(context));
	EXPECT_TRUE(BrevoraSettings::EnableQueryCache(context));
	EXPECT_EQ(BrevoraSettings::CacheDir(context), "");
	EXPECT_EQ(BrevoraSettings::CacheMaxBytes(context), 5368709120LL);
	EXPECT_EQ(BrevoraSettings::CacheApplication(context), "");
	EXPECT_FALSE(BrevoraSettings::DisableFileCache(context));
	EXPECT_EQ(BrevoraSettings::SignedUrlReuseMarginSeconds(context), 120);
	EXPECT_EQ(BrevoraSettings::SignedUrlOpenMarginSeconds(context), 60);
	EXPECT_EQ(BrevoraSettings::SignFilesBatchSize(context), 900);
	EXPECT_FALSE(BrevoraSettings::DisableLocalExecution(context));
}

TEST_F(SettingsTest, ReadersFollowSetAndReset) {
	Run("SET brevora_sign_files_batch_size = 2000000");
	EXPECT_EQ(BrevoraSettings::SignFilesBatchSize(Context()), 1000000);
	Run("SET brevora_sign_files_batch_size = -5");
	EXPECT_EQ(BrevoraSettings::SignFilesBatchSize(Context()), 900);
	Run("SET brevora_sign_files_batch_size = 1");
	EXPECT_EQ(BrevoraSettings::SignFilesBatchSize(Context()), 1);
	// Margins are taken as given, even in the order the description advises against.
	Run("SET brevora_signed_url_open_margin_seconds = 500");
	EXPECT_EQ(BrevoraSettings::SignedUrlOpenMarginSeconds(Context()), 500);
	Run("SET brevora_enable_query_history = false");
	EXPECT_FALSE(BrevoraSettings::EnableQueryHistory(Context()));
	Run("RESET brevora_enable_query_history");
	EXPECT_TRUE(BrevoraSettings::EnableQueryHistory(Context()));
	Run("SET brevora_cache_dir = '/var/cache/x'");
	EXPECT_EQ(BrevoraSettings::CacheDir(Context()), "/var/cache/x");
}

TEST_F(SettingsTest, NullMeansDefault) {
	// A NULL reaches the readers when set through the client's variables directly.
	auto &vars = ClientConfig::GetConfig(Context()).set_variables;
	vars["brevora_sign_files_batch_size"] = Value(LogicalType::BIGINT);
	vars["brevora_enable_query_cache"] = Value(LogicalType::BOOLEAN);
	vars["brevora_cache_application"] = Value(LogicalType::VARCHAR);
	EXPECT_EQ(BrevoraSettings::SignFilesBatchSize(Context()), 900);
	EXPECT_TRUE(BrevoraSettings::EnableQueryCache(Context()));
	EXPECT_EQ(BrevoraSettings::CacheApplication(Context()), "");
}

TEST_F(SettingsTest, SessionSettingStaysOnItsConnection) {
	Run("SET brevora_disable_local_execution = true");
	// Both connections share one instance, so the false read below shows that the SET stayed with
	// its session.
	Connection other(db);
	EXPECT_TRUE(BrevoraSettings::DisableLocalExecution(Context()));
	EXPECT_FALSE(BrevoraSettings::DisableLocalExecution(*other.context));
}

} // namespace duckdb
