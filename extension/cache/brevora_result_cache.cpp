#include "cache/brevora_result_cache.hpp"

#include "cache/brevora_cache_names.hpp"
#include "cache/brevora_cache_text.hpp"
#include "client/brevora_secret_buffer.hpp"
#include "duckdb/common/file_system.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/config.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"
#include "params/brevora_sql_text.hpp"

namespace duckdb {

namespace {

const char *const KEY_VARIABLE = "__brevora_qc_encryption_key";

// Texts by which the engine reports a database file held by another process or instance.
const char *const LOCK_MESSAGES[] = {"Unique file handle conflict", "Could not set lock", "Conflicting lock is held",
                                     "Lock is already held in current process", "being used by another process"};

bool IsLockConflict(const string &message) {
	for (auto text : LOCK_MESSAGES) {
		if (message.find(text) != string::npos) {
			return true;
		}
	}
	return false;
}

bool IsCacheDatabaseAttached(Connection &connection, const string &alias) {
	auto result = connection.Query("SELECT 1 FROM duckdb_databases() WHERE database_name = " + SqlStringLiteral(alias));
	return !result->HasError() && result->RowCount() > 0;
}

bool ReadBooleanSetting(Connection &connection, const string &name) {
	try {
		auto result = connection.Query("SELECT current_setting(" + SqlStringLiteral(name) + ")");
		if (result->HasError() || result->RowCount() == 0) {
			return false;
		}
		auto value = result->GetValue(0, 0);
		return !value.IsNull() && BooleanValue::Get(value.DefaultCastAs(LogicalType::BOOLEAN));
	} catch (...) {
		return false;
	}
}

void SetUpHttpfs(Connection &connection) {
	auto installed =
	    connection.Query("SELECT installed FROM duckdb_extensions() WHERE extension_name = 'httpfs'");
	bool is_installed = false;
	if (!installed->HasError() && installed->RowCount() > 0) {
		auto value = installed->GetValue(0, 0);
		is_installed = !value.IsNull() && BooleanValue::Get(value);
	}
	if (!is_installed && ReadBooleanSetting(connection, "autoinstall_known_extensions")) {
		RunCacheSql(connection, "INSTALL httpfs");
	}
	if (ReadBooleanSetting(connection, "autoload_known_extensions")) {
		RunCacheSql(connection, "LOAD httpfs");
	}
}

// The key lives in the connection's variables only while ATTACH runs; the guard removes it
// however the attach ends.
class KeyVariableGuard {
public:
	KeyVariableGuard(Connection &connection, string &key) : config(ClientConfig::GetConfig(*connection.context)) {
		config.user_variables[KEY_VARIABLE] = Value(key);
		SecretBuffer::WipeString(key);
	}
	~KeyVariableGuard() {
		config.user_variables.erase(KEY_VARIABLE);
	}

private:
	ClientConfig &config;
};

// ATTACH of the main file, then of the spill copies while the engine reports a lock held by
// someone else. True when the alias is attached afterwards; `created` tells a new file.
bool AttachCacheFile(Connection &connection, const string &directory, const string &name, const string &alias,
                     bool &created) {
	auto &fs = FileSystem::GetFileSystem(*connection.context);
	for (idx_t k = 0; k <= MAX_SPILL_INDEX; k++) {
		auto path = CacheDatabasePath(fs, directory, name, k);
		bool existed = fs.FileExists(path);
		auto result = connection.Query("ATTACH " + SqlStringLiteral(path) + " AS " + QuoteIdentifier(alias) +
		                               " (ENCRYPTION_KEY getvariable(" + SqlStringLiteral(KEY_VARIABLE) +
		                               "), ENCRYPTION_CIPHER 'GCM')");
		if (!result->HasError()) {
			created = !existed;
			return true;
		}
		if (IsLockConflict(result->GetError())) {
			continue;
		}
		return IsCacheDatabaseAttached(connection, alias);
	}
	return false;
}

} // namespace

BrevoraResultCacheOwner::BrevoraResultCacheOwner(string endpoint_p, int64_t principal_id_p, int64_t role_id_p,
                                                 SecretBuffer &&cache_key_p)
    : endpoint(std::move(endpoint_p)), principal_id(principal_id_p), role_id(role_id_p),
      cache_key(std::move(cache_key_p)) {
	cache_key_p.Clear();
}

bool BrevoraResultCacheOwner::Equals(const BrevoraResultCacheOwner &other) const {
	return endpoint == other.endpoint && principal_id == other.principal_id && role_id == other.role_id &&
	       cache_key.Equals(other.cache_key);
}

bool RunCacheSql(Connection &connection, const string &sql) {
	try {
		return !connection.Query(sql)->HasError();
	} catch (...) {
		return false;
	}
}

BrevoraResultCache &GetResultCache(ClientContext &context) {
	auto &objects = ObjectCache::GetObjectCache(context);
	auto cache = objects.GetOrCreate<BrevoraResultCache>(BrevoraResultCache::CACHE_KEY);
	if (!cache) {
		// Checked at bind, before anything runs, so the database stays valid.
		throw InternalException("the object cache holds another kind of entry under \"%s\"",
		                        BrevoraResultCache::CACHE_KEY);
	}
	// The object cache keeps the entry for the life of the instance; callers hold a reference.
	return *cache;
}

void DetachCacheDatabases(BrevoraResultCache &cache, ClientContext &context, const BrevoraResultCacheOwner *owner) {
	lock_guard<mutex> guard(cache.lock);
	try {
		unique_ptr<Connection> connection;
		for (auto it = cache.handles.begin(); it != cache.handles.end();) {
			if (owner && it->second->owner->Equals(*owner)) {
				++it;
				continue;
			}
			if (!connection) {
				connection = make_uniq<Connection>(*context.db);
			}
			if (RunCacheSql(*connection, "DETACH DATABASE IF EXISTS " + QuoteIdentifier(it->second->alias))) {
				it = cache.handles.erase(it);
			} else {
				++it;
			}
		}
	} catch (...) {
	}
}

shared_ptr<BrevoraResultCache::Handle> OpenResultCacheDatabase(BrevoraResultCache &cache, ClientContext &context,
                                                               shared_ptr<const BrevoraResultCacheOwner> owner,
                                                               const string &application) {
	DetachCacheDatabases(cache, context, owner.get());
	auto name = DeriveDatabaseName(*owner, application);
	auto directory = ResolveCacheDirectory(context);
	if (directory.empty()) {
		return nullptr;
	}
	auto alias = CacheDatabaseAlias(name, directory);
	{
		lock_guard<mutex> guard(cache.lock);
		auto found = cache.handles.find(alias);
		if (found != cache.handles.end()) {
			return found->second;
		}
	}
	auto &db = *context.db;
	if (!DBConfig::GetConfig(db).encryption_util && !db.ExtensionIsLoaded("httpfs")) {
		Connection setup(db);
		if (!cache.httpfs_setup_attempted.exchange(true)) {
			SetUpHttpfs(setup);
		}
	}

	DetachCacheDatabases(cache, context, owner.get());
	lock_guard<mutex> guard(cache.lock);
	auto found = cache.handles.find(alias);
	if (found != cache.handles.end()) {
		return found->second;
	}
	Connection connection(db);
	bool created = false;
	if (!IsCacheDatabaseAttached(connection, alias)) {
		bool attached;
		{
			auto key = DeriveEncryptionKey(*owner);
			KeyVariableGuard variable(connection, key);
			attached = AttachCacheFile(connection, directory, name, alias, created);
		}
		if (!attached) {
			return nullptr;
		}
	}
	auto quoted = QuoteIdentifier(alias);
	if (!RunCacheSql(connection, "CREATE TABLE IF NOT EXISTS " + quoted +
	                                 ".__qc_meta (key VARCHAR PRIMARY KEY, created_unix BIGINT, "
	                                 "last_access_unix BIGINT, est_bytes BIGINT)") ||
	    !RunCacheSql(connection, "CREATE TABLE IF NOT EXISTS " + quoted +
	                                 ".__qc_tags (key VARCHAR, catalog_id BIGINT, schema_id BIGINT, table_id BIGINT, "
	                                 "snapshot_id BIGINT)")) {
		return nullptr;
	}
	auto handle = make_shared_ptr<BrevoraResultCache::Handle>();
	handle->alias = alias;
	handle->owner = std::move(owner);
	cache.handles[alias] = handle;
	if (created) {
		RemoveOlderCacheFiles(FileSystem::GetFileSystem(context), directory);
	}
	return handle;
}

void ApplyCaBundle(BrevoraResultCache &cache, Connection &connection, const string &ca_bundle) {
	if (ca_bundle.empty()) {
		return;
	}
	auto &db = *connection.context->db;
	if (!db.ExtensionIsLoaded("httpfs") && !cache.httpfs_setup_attempted.exchange(true)) {
		SetUpHttpfs(connection);
	}
	RunCacheSql(connection, "SET ca_cert_file = " + SqlStringLiteral(ca_bundle));
}

} // namespace duckdb
