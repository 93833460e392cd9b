//===----------------------------------------------------------------------===//
// The ten brevora_* session settings: their registration and one reader per setting.
// Every reader asks the connection again on each use, so a SET applies to the next
// statement that needs the value; unset or NULL means the default.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraSettings {
public:
	static constexpr int64_t DEFAULT_CACHE_MAX_BYTES = 5368709120LL;
	static constexpr int64_t DEFAULT_REUSE_MARGIN_SECONDS = 120;
	static constexpr int64_t DEFAULT_OPEN_MARGIN_SECONDS = 60;
	static constexpr int64_t DEFAULT_SIGN_FILES_BATCH_SIZE = 900;
	static constexpr int64_t MAX_SIGN_FILES_BATCH_SIZE = 1000000;

	//! Registers the ten settings, in their fixed order, with session scope and no callback.
	static void Register(DBConfig &config);

	static bool EnableQueryHistory(ClientContext &context);
	static bool EnableQueryCache(ClientContext &context);
	static string CacheDir(ClientContext &context);
	static int64_t CacheMaxBytes(ClientContext &context);
	static string CacheApplication(ClientContext &context);
	static bool DisableFileCache(ClientContext &context);
	static int64_t SignedUrlReuseMarginSeconds(ClientContext &context);
	static int64_t SignedUrlOpenMarginSeconds(ClientContext &context);
	static int64_t SignFilesBatchSize(ClientContext &context);
	static bool DisableLocalExecution(ClientContext &context);

	//! The batch-size rule on its own: 0 or less gives the default, large values are capped.
	static int64_t ClampSignFilesBatchSize(int64_t value);
};

} // namespace duckdb
