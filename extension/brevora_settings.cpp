/*
 * Declares the extension's settings to the engine and reads them back for a given connection.
 * Register has to run before a user can SET one of them; the getters then fetch the current value
 * by name each time, so a change takes effect at the next read. Nothing is kept here between
 * calls. The Read helpers share Lookup, which decides when a fallback applies, and only the
 * sign-files batch size is also brought into range.
 */
#include "brevora_settings.hpp"

#include "duckdb/main/client_context.hpp"
#include "duckdb/main/config.hpp"

namespace duckdb {

namespace {

// Treats an unknown setting and a NULL one alike: both give false, and the caller uses its
// fallback. Because of that, a misspelt name raises no error but quietly yields the default.
bool Lookup(ClientContext &context, const char *name, Value &result) {
	if (!context.TryGetCurrentSetting(name, result)) {
		return false;
	}
	return !result.IsNull();
}

bool ReadBool(ClientContext &context, const char *name, bool fallback) {
	Value value;
	// The cast runs only when Lookup succeeded, so BooleanValue::Get never meets a NULL.
	return Lookup(context, name, value) ? BooleanValue::Get(value.DefaultCastAs(LogicalType::BOOLEAN)) : fallback;
}

// Falls back in the same way as ReadBool, with the value cast to BIGINT.
int64_t ReadBigint(ClientContext &context, const char *name, int64_t fallback) {
	Value value;
	return Lookup(context, name, value) ? BigIntValue::Get(value.DefaultCastAs(LogicalType::BIGINT)) : fallback;
}

// Has no fallback parameter: missing, NULL and empty settings all come back as empty text, which
// callers cannot tell apart.
string ReadText(ClientContext &context, const char *name) {
	Value value;
	return Lookup(context, name, value) ? value.ToString() : string();
}

} // namespace

// Each name here must match the string in its getter below letter for letter, and each default
// must agree with that getter's fallback. Otherwise an unregistered or NULL setting would behave
// differently from an untouched one.
void BrevoraSettings::Register(DBConfig &config) {
	config.AddExtensionOption("brevora_enable_query_history",
	                          "Report queries touching a brevora catalog to the Brevora server's query history "
	                          "(best-effort). Set to false to opt out.",
	                          LogicalType::BOOLEAN, Value::BOOLEAN(true));
	config.AddExtensionOption("brevora_enable_query_cache",
	                          "Enable the brevora_cached() query-result cache (encrypted, snapshot-tag invalidated). "
	                          "On by default; set false to make brevora_cached() run without caching.",
	                          LogicalType::BOOLEAN, Value::BOOLEAN(true));
	config.AddExtensionOption(
	    "brevora_cache_dir",
	    "Directory for the brevora query-cache database(s). Empty uses the platform cache directory + '/brevora'.",
	    LogicalType::VARCHAR, Value(""));
	// The default comes from the same constant that CacheMaxBytes falls back to, so the two cannot
	// drift apart.
	config.AddExtensionOption("brevora_cache_max_bytes",
	                          "Approximate size cap (bytes) for the brevora query cache; least-recently-used cached "
	                          "results are evicted above it.",
	                          LogicalType::BIGINT, Value::BIGINT(DEFAULT_CACHE_MAX_BYTES));
	config.AddExtensionOption(
	    "brevora_cache_application",
	    "Name this application so it gets its own query-cache database, instead of sharing one with every other "
	    "brevora process under the same token. DuckDB write-locks a database file, so only one process can hold a "
	    "given cache; the losers fall back to a spill database. Empty (the default) keeps the single shared cache. "
	    "Partitions WITHIN a token+endpoint only -- it never widens what a token can read. Note the size cap applies "
	    "per database: N applications may use N times brevora_cache_max_bytes, and each of those may occupy up to 8 "
	    "spill databases if that many processes ever contended for it at once, so the worst case is N x 8 x "
	    "brevora_cache_max_bytes.",
	    LogicalType::VARCHAR, Value(""));
	// Phrased as a switch that turns something off, so its default is false while the file cache
	// itself is on.
	config.AddExtensionOption("brevora_disable_file_cache",
	                          "Disable brevora's cross-query file-cache reuse: hand parquet_scan the raw presigned URL "
	                          "and sign every scan instead of a stable brevorafs: identity. Off by default (the cache "
	                          "is on); set true only to explicitly turn it off.",
	                          LogicalType::BOOLEAN, Value::BOOLEAN(false));
	// This margin is for deciding on reuse, the next one for the moment a file is opened. The rule
	// that the second is smaller is only described to the user; neither getter compares the two.
	config.AddExtensionOption("brevora_signed_url_reuse_margin_seconds",
	                          "Minimum remaining lifetime (seconds) a cached presigned URL must have to be reused.",
	                          LogicalType::BIGINT, Value::BIGINT(DEFAULT_REUSE_MARGIN_SECONDS));
	config.AddExtensionOption("brevora_signed_url_open_margin_seconds",
	                          "Re-sign a cached presigned URL when it is within this many seconds of expiry at the "
	                          "moment its file is opened. Smaller than the reuse margin.",
	                          LogicalType::BIGINT, Value::BIGINT(DEFAULT_OPEN_MARGIN_SECONDS));
	config.AddExtensionOption("brevora_sign_files_batch_size",
	                          "Maximum number of file paths per POST /sign-files request. A scan touching more files "
	                          "than this signs them in several requests of this size.",
	                          LogicalType::BIGINT, Value::BIGINT(DEFAULT_SIGN_FILES_BATCH_SIZE));
	// Off by default, which means that scans run locally until a user sets it.
	config.AddExtensionOption("brevora_disable_local_execution",
	                          "Execute statements touching a brevora catalog on the server (POST /queries/run) instead "
	                          "of scanning object storage locally. Off by default. Forced on for a catalog whose "
	                          "storage cannot presign.",
	                          LogicalType::BOOLEAN, Value::BOOLEAN(false));
}

bool BrevoraSettings::EnableQueryHistory(ClientContext &context) {
	return ReadBool(context, "brevora_enable_query_history", true);
}

bool BrevoraSettings::EnableQueryCache(ClientContext &context) {
	return ReadBool(context, "brevora_enable_query_cache", true);
}

// Empty text means that no directory was chosen; replacing it with the platform cache directory is
// left to the caller.
string BrevoraSettings::CacheDir(ClientContext &context) {
	return ReadText(context, "brevora_cache_dir");
}

int64_t BrevoraSettings::CacheMaxBytes(ClientContext &context) {
	return ReadBigint(context, "brevora_cache_max_bytes", DEFAULT_CACHE_MAX_BYTES);
}

// Empty text stands for the single shared cache, so callers must treat it as no name rather than
// as a name of its own.
string BrevoraSettings::CacheApplication(ClientContext &context) {
	return ReadText(context, "brevora_cache_application");
}

bool BrevoraSettings::DisableFileCache(ClientContext &context) {
	return ReadBool(context, "brevora_disable_file_cache", false);
}

int64_t BrevoraSettings::SignedUrlReuseMarginSeconds(ClientContext &context) {
	return ReadBigint(context, "brevora_signed_url_reuse_margin_seconds", DEFAULT_REUSE_MARGIN_SECONDS);
}

int64_t BrevoraSettings::SignedUrlOpenMarginSeconds(ClientContext &context) {
	return ReadBigint(context, "brevora_signed_url_open_margin_seconds", DEFAULT_OPEN_MARGIN_SECONDS);
}

// Brought into range on reading rather than on SET, so the setting still shows what the user typed
// while callers get a usable batch size.
int64_t BrevoraSettings::SignFilesBatchSize(ClientContext &context) {
	return ClampSignFilesBatchSize(
	    ReadBigint(context, "brevora_sign_files_batch_size", DEFAULT_SIGN_FILES_BATCH_SIZE));
}

// Reports the setting alone. Whether a catalog's storage can presign is not looked at here, so a
// caller has to combine the two.
bool BrevoraSettings::DisableLocalExecution(ClientContext &context) {
	return ReadBool(context, "brevora_disable_local_execution", false);
}

// Keeps a batch size between 1 and MAX_SIGN_FILES_BATCH_SIZE. Zero or a negative number gives the
// default rather than 1: -5 becomes DEFAULT_SIGN_FILES_BATCH_SIZE, 1 stays 1, and one above the
// maximum becomes the maximum. A caller that splits its files by this number therefore never gets
// a step of zero.
int64_t BrevoraSettings::ClampSignFilesBatchSize(int64_t value) {
	if (value <= 0) {
		return DEFAULT_SIGN_FILES_BATCH_SIZE;
	}
	return value > MAX_SIGN_FILES_BATCH_SIZE ? MAX_SIGN_FILES_BATCH_SIZE : value;
}

} // namespace duckdb
