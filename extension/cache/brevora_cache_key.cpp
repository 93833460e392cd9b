/*
 * Turns a statement and its session context into a SHA-256 cache key, and opens connections that
 * carry the same context. ComputeCacheKey collects the context with BuildCacheKeyMaterial, appends
 * the statement and then the settings that differ from the engine's defaults, and hashes the
 * result. Those settings are read over a mirror connection filled by CopySessionState and compared
 * with defaults taken once per process from a fresh in-memory database. A database name that
 * cannot be resolved becomes a placeholder in the key, while settings that cannot be read raise an
 * exception.
 */
#include "cache/brevora_cache_key.hpp"

#include "cache/brevora_cache_text.hpp"
#include "catalog/brevora_catalog.hpp"
#include "duckdb/catalog/catalog_search_path.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/client_data.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database_manager.hpp"

#include <algorithm>
#include <mutex>

namespace duckdb {

namespace {

// First field of the key material. A new value gives every statement a new key, so results stored
// under the old layout are no longer found.
const char *const KEY_FORMAT = "qck3";

// Settings that cannot change a statement's rows: resource limits, planning thresholds,
// progress, profiling, logging, extension and file-system plumbing, storage layout, and our
// own. The search path and schema are in the key material already.
const char *const IGNORED_PREFIXES[] = {"allocator_", "allow_", "arrow_", "autoinstall_", "autoload_", "brevora_",
                                        "debug_", "enable_", "http_", "logging_", "max_", "partitioned_write_",
                                        "profil", "progress_", "s3_", "disabled_", "custom_", "index_scan_"};
// Compared as whole names, so entries must be lower case and complete. A setting that does change
// rows must not be listed here, or sessions with different values would share one cached result.
const char *const IGNORED_NAMES[] = {"access_mode",
                                     "asof_loop_join_threshold",
                                     "ca_cert_file",
                                     "catalog_error_max_schemas",
                                     "checkpoint_threshold",
                                     "default_block_size",
                                     "default_secret_storage",
                                     "disable_database_invalidation",
                                     "disable_parquet_prefetching",
                                     "duckdb_api",
                                     "dynamic_or_filter_threshold",
                                     "errors_as_json",
                                     "experimental_metadata_reuse",
                                     "explain_output",
                                     "extension_directory",
                                     "external_threads",
                                     "force_bitpacking_mode",
                                     "force_compression",
                                     "home_directory",
                                     "immediate_transaction_mode",
                                     "late_materialization_max_rows",
                                     "lock_configuration",
                                     "log_query_path",
                                     "memory_limit",
                                     "merge_join_threshold",
                                     "nested_loop_join_threshold",
                                     "ordered_aggregate_threshold",
                                     "parquet_metadata_cache",
                                     "password",
                                     "perfect_ht_threshold",
                                     "pin_threads",
                                     "pivot_filter_threshold",
                                     "prefer_range_joins",
                                     "prefetch_all_parquet_files",
                                     "produce_arrow_string_view",
                                     "scheduler_process_partial",
                                     "schema",
                                     "search_path",
                                     "secret_directory",
                                     "storage_compatibility_version",
                                     "streaming_buffer_size",
                                     "temp_directory",
                                     "temp_file_encryption",
                                     "threads",
                                     "user",
                                     "username",
                                     "wal_autocheckpoint",
                                     "worker_threads",
                                     "zstd_min_string_length"};

// Lower-cases the name before both lists are tried: "TimeZone" becomes "timezone", matches neither
// list and therefore counts, while "max_memory" is dropped by the prefix "max_".
bool IgnoredSetting(const string &name) {
	auto lower = StringUtil::Lower(name);
	for (auto prefix : IGNORED_PREFIXES) {
		if (StringUtil::StartsWith(lower, prefix)) {
			return true;
		}
	}
	for (auto ignored : IGNORED_NAMES) {
		if (lower == ignored) {
			return true;
		}
	}
	return false;
}

vector<std::pair<string, string>> ReadSettings(Connection &connection) {
	vector<std::pair<string, string>> settings;
	// Named in the engine's own catalog: a session macro called duckdb_settings must not change the key.
	auto result = connection.Query("SELECT name, value FROM system.main.duckdb_settings()");
	// Raising matters here: an empty list would look like a session without differences and give
	// it the key of one that runs on the defaults.
	if (result->HasError()) {
		throw IOException("Brevora query cache: could not read the settings: %s", result->GetError());
	}
	for (idx_t row = 0; row < result->RowCount(); row++) {
		auto value = result->GetValue(1, row);
		settings.emplace_back(result->GetValue(0, row).ToString(), value.IsNull() ? "NULL" : value.ToString());
	}
	return settings;
}

// The engine's defaults as a fresh database of this process reports them (machine-dependent
// defaults such as the thread count come out the same as here).
const unordered_map<string, string> &EngineDefaults() {
	// Threads that arrive together wait for one initialisation, and the map is only read after
	// that. If reading the defaults throws, the flag stays unset and the next call tries again.
	static std::once_flag once;
	static unordered_map<string, string> defaults;
	std::call_once(once, []() {
		DuckDB fresh(nullptr);
		Connection connection(fresh);
		for (auto &setting : ReadSettings(connection)) {
			defaults.emplace(setting.first, setting.second);
		}
	});
	return defaults;
}

// Prefers the catalog of the search path's default entry and falls back to the database manager's
// default. An empty result means that no name could be determined, which DatabaseKeyPart writes as
// "-".
string DefaultDatabaseName(ClientContext &context) {
	try {
		auto &search_path = ClientData::Get(context).catalog_search_path;
		if (search_path) {
			auto &entry = search_path->GetDefault();
			if (!entry.catalog.empty()) {
				return entry.catalog;
			}
		}
		return DatabaseManager::GetDefaultDatabase(context);
	} catch (...) {
		return string();
	}
}

} // namespace

// Names are looked up in the defaults exactly as spelled, so both sides must come from the same
// kind of listing, as they do when both are read by ReadSettings.
vector<std::pair<string, string>> DifferingResultSettings(const vector<std::pair<string, string>> &current,
                                                          const unordered_map<string, string> &defaults) {
	vector<std::pair<string, string>> differing;
	for (auto &setting : current) {
		if (IgnoredSetting(setting.first)) {
			continue;
		}
		auto found = defaults.find(setting.first);
		// An extension's setting unknown to a fresh database has no engine default to compare with.
		if (found != defaults.end() && found->second != setting.second) {
			differing.push_back(setting);
		}
	}
	return differing;
}

// Name and value are each written with their length in front, so default_order set to DESC becomes
// "13:default_order4:DESC" and no value can be mistaken for the start of the next field.
string DescribeSettingDifferences(const vector<std::pair<string, string>> &current,
                                  const unordered_map<string, string> &defaults) {
	vector<string> differing;
	for (auto &setting : DifferingResultSettings(current, defaults)) {
		string field;
		AppendLengthPrefixed(field, setting.first);
		AppendLengthPrefixed(field, setting.second);
		differing.push_back(field);
	}
	// Makes the text independent of the order in which the engine lists its settings. The length
	// digits take part in the comparison, so this is a fixed order but not an alphabetical one by
	// name.
	std::sort(differing.begin(), differing.end());
	string joined;
	for (auto &field : differing) {
		joined += field;
	}
	return joined;
}

// Queries the settings on a mirror connection, so that no nested query runs on the caller's own
// context; the copied configuration makes it report the caller's values.
string ResultSettingsDifferences(ClientContext &context) {
	auto mirror = OpenMirrorConnection(context);
	return DescribeSettingDifferences(ReadSettings(*mirror), EngineDefaults());
}

vector<string> DifferingResultSettingNames(ClientContext &context) {
	auto mirror = OpenMirrorConnection(context);
	vector<string> names;
	for (auto &setting : DifferingResultSettings(ReadSettings(*mirror), EngineDefaults())) {
		names.push_back(setting.first);
	}
	std::sort(names.begin(), names.end());
	return names;
}

unique_ptr<Connection> OpenMirrorConnection(ClientContext &context) {
	auto connection = make_uniq<Connection>(*context.db);
	CopySessionState(*connection, context);
	return connection;
}

// Overwrites the target's configuration as a whole, so it belongs on a new connection, before
// anything is set there.
void CopySessionState(Connection &connection, ClientContext &context) {
	auto &target = *connection.context;
	ClientConfig::GetConfig(target) = ClientConfig::GetConfig(context);
	auto entries = GetSearchPathEntries(context);
	// With no explicit entries the target keeps the search path it was created with.
	if (!entries.empty()) {
		vector<CatalogSearchEntry> paths;
		for (auto &entry : entries) {
			paths.emplace_back(entry.catalog, entry.schema);
		}
		ClientData::Get(target).catalog_search_path->Set(std::move(paths), CatalogSetPathType::SET_DIRECTLY);
	}
	// Hands over the same temporary database and not a copy of its contents, so temporary objects
	// made on either connection are visible to both.
	ClientData::Get(target).temporary_objects = ClientData::Get(context).temporary_objects;
}

vector<CacheSearchPathEntry> GetSearchPathEntries(ClientContext &context) {
	vector<CacheSearchPathEntry> entries;
	auto &search_path = ClientData::Get(context).catalog_search_path;
	if (!search_path) {
		return entries;
	}
	auto default_name = DefaultDatabaseName(context);
	for (auto &path : search_path->GetSetPaths()) {
		CacheSearchPathEntry entry {path.catalog.empty() ? default_name : path.catalog, path.schema};
		// An entry still lacks a catalog here when no default database could be determined. With
		// the default "lake", an entry with no catalog and schema "main" is kept as lake.main.
		if (entry.catalog.empty() || entry.schema.empty()) {
			continue;
		}
		entries.push_back(std::move(entry));
	}
	return entries;
}

// The prefixes keep the cases apart: "bv:" with the catalog id, "db:" with the name of another
// kind of database, "?:" for a name that does not resolve. Using the id gives one brevora catalog
// the same part under whatever name it is attached.
string DatabaseKeyPart(ClientContext &context, const string &name) {
	if (name.empty()) {
		return "-";
	}
	try {
		auto database = DatabaseManager::Get(context).GetDatabase(context, name);
		if (!database) {
			return "?:" + StringUtil::Lower(name);
		}
		auto &catalog = database->GetCatalog();
		if (catalog.GetCatalogType() == "brevora") {
			return "bv:" + std::to_string(catalog.Cast<BrevoraCatalog>().catalog_id);
		}
		return "db:" + StringUtil::Lower(name);
	} catch (...) {
		return "?:" + StringUtil::Lower(name);
	}
}

string BuildCacheKeyMaterial(ClientContext &context) {
	string material;
	AppendLengthPrefixed(material, KEY_FORMAT);
	AppendLengthPrefixed(material, DatabaseKeyPart(context, DefaultDatabaseName(context)));
	auto &search_path = ClientData::Get(context).catalog_search_path;
	AppendLengthPrefixed(material, search_path ? StringUtil::Lower(search_path->GetDefault().schema) : string());
	auto entries = GetSearchPathEntries(context);
	// Writing the count first marks where the list ends, so a search-path entry cannot be read as
	// part of the alias list that follows.
	AppendLengthPrefixed(material, std::to_string(entries.size()));
	for (auto &entry : entries) {
		AppendLengthPrefixed(material, DatabaseKeyPart(context, entry.catalog));
		AppendLengthPrefixed(material, StringUtil::Lower(entry.schema));
	}
	vector<string> aliases;
	for (auto &database : DatabaseManager::Get(context).GetDatabases(context)) {
		if (database->IsSystem() || database->IsTemporary()) {
			continue;
		}
		auto &catalog = database->GetCatalog();
		if (catalog.GetCatalogType() != "brevora") {
			continue;
		}
		auto &brevora = catalog.Cast<BrevoraCatalog>();
		// The statement text holds the attached name, so the key must say which catalog that name
		// stands for. A catalog named "sales" with id 12, attached as "Lake", adds "lake=12";
		// attached as "Sales" it adds nothing.
		if (!StringUtil::CIEquals(database->GetName(), brevora.catalog_name)) {
			aliases.push_back(StringUtil::Lower(database->GetName()) + "=" + std::to_string(brevora.catalog_id));
		}
	}
	// The order in which databases are listed must not change the key.
	std::sort(aliases.begin(), aliases.end());
	AppendLengthPrefixed(material, std::to_string(aliases.size()));
	for (auto &alias : aliases) {
		AppendLengthPrefixed(material, alias);
	}
	return material;
}

// The statement is used byte for byte, so a difference in spacing or letter case gives another
// key.
string ComputeCacheKey(ClientContext &context, const string &statement) {
	auto material = BuildCacheKeyMaterial(context);
	AppendLengthPrefixed(material, statement);
	auto settings = ResultSettingsDifferences(context);
	// A session on the defaults adds no field at all, not even an empty one.
	if (!settings.empty()) {
		AppendLengthPrefixed(material, settings);
	}
	return ComputeSha256Hex(material);
}

} // namespace duckdb
