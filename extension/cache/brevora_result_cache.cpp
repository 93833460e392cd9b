/*
 * Keeps the open encrypted cache stores in a map from alias to handle and opens a missing one on
 * demand. An open first lets go of other owners' stores, then looks for a usable handle, and only
 * then sets up httpfs, acquires the store and creates its tables. The map is read and changed
 * under cache.lock, which is free during the httpfs setup, so the lookup is done again afterwards.
 * An open that fails on the directory, the store or the tables returns null.
 */
#include "cache/brevora_result_cache.hpp"

#include "cache/brevora_cache_names.hpp"
#include "cache/brevora_cache_text.hpp"
#include "client/brevora_secret_buffer.hpp"
#include "duckdb/common/file_system.hpp"
#include "duckdb/main/config.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"
#include "params/brevora_sql_text.hpp"

namespace duckdb {

namespace {

// An error result and an exception both become false, so a failed optional setup step does not
// fail the user's statement.
bool RunSetupSql(Connection &connection, const string &sql) {
	try {
		return !connection.Query(sql)->HasError();
	} catch (...) {
		return false;
	}
}

// A setting that is unknown, NULL or not castable to a boolean counts as off, so nothing is
// installed or loaded on its account.
bool ReadBooleanSetting(Connection &connection, const string &name) {
	try {
		auto result = connection.Query("SELECT system.main.current_setting(" + SqlStringLiteral(name) + ")");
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
	    connection.Query("SELECT installed FROM system.main.duckdb_extensions() WHERE extension_name = 'httpfs'");
	bool is_installed = false;
	if (!installed->HasError() && installed->RowCount() > 0) {
		auto value = installed->GetValue(0, 0);
		is_installed = !value.IsNull() && BooleanValue::Get(value);
	}
	// The two settings are honoured separately: with autoinstall off and autoload on, an installed
	// httpfs is still loaded and a missing one is not fetched by INSTALL.
	if (!is_installed && ReadBooleanSetting(connection, "autoinstall_known_extensions")) {
		RunSetupSql(connection, "INSTALL httpfs");
	}
	if (ReadBooleanSetting(connection, "autoload_known_extensions")) {
		RunSetupSql(connection, "LOAD httpfs");
	}
}

// The registered handle of the alias when its store can still be used; a failed one is let go
// here, so that the open after it starts the store afresh.
shared_ptr<BrevoraResultCache::Handle> FindUsableHandle(BrevoraResultCache &cache, const string &alias) {
	// The caller must hold cache.lock, since this reads the map and may erase from it.
	auto found = cache.handles.find(alias);
	if (found == cache.handles.end()) {
		return nullptr;
	}
	if (found->second->store->Usable()) {
		return found->second;
	}
	// Only the registry's reference goes; a running call that holds the handle keeps its store
	// alive.
	cache.handles.erase(found);
	return nullptr;
}

} // namespace

BrevoraResultCacheOwner::BrevoraResultCacheOwner(string endpoint_p, int64_t principal_id_p, int64_t role_id_p,
                                                 SecretBuffer &&cache_key_p)
    : endpoint(std::move(endpoint_p)), principal_id(principal_id_p), role_id(role_id_p),
      cache_key(std::move(cache_key_p)) {
	// cache_key_p refers to the caller's own buffer, so that buffer is cleared too and must not be
	// used for the key afterwards.
	cache_key_p.Clear();
}

// The key is part of the identity: the same principal and role with a new key is another owner,
// whose old handle is then dropped.
bool BrevoraResultCacheOwner::Equals(const BrevoraResultCacheOwner &other) const {
	return endpoint == other.endpoint && principal_id == other.principal_id && role_id == other.role_id &&
	       cache_key.Equals(other.cache_key);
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

// Takes cache.lock itself, so a caller that already holds it would deadlock. With handles of
// owners A and B and `owner` A, only B's goes.
void DetachCacheDatabases(BrevoraResultCache &cache, ClientContext &context, const BrevoraResultCacheOwner *owner) {
	lock_guard<mutex> guard(cache.lock);
	try {
		for (auto it = cache.handles.begin(); it != cache.handles.end();) {
			if (owner && it->second->owner->Equals(*owner)) {
				++it;
			} else {
				// The store closes once no running call holds it any more.
				it = cache.handles.erase(it);
			}
		}
	} catch (...) {
	}
}

shared_ptr<BrevoraResultCache::Handle> OpenResultCacheDatabase(BrevoraResultCache &cache, ClientContext &context,
                                                               shared_ptr<const BrevoraResultCacheOwner> owner,
                                                               const string &application) {
	// Runs before the directory is known, so other owners' stores are let go even when this open
	// ends in null.
	DetachCacheDatabases(cache, context, owner.get());
	auto name = DeriveDatabaseName(*owner, application);
	auto directory = ResolveCacheDirectory(context);
	if (directory.empty()) {
		return nullptr;
	}
	auto alias = CacheDatabaseAlias(name, directory);
	{
		lock_guard<mutex> guard(cache.lock);
		auto found = FindUsableHandle(cache, alias);
		if (found) {
			return found;
		}
	}
	auto &db = *context.db;
	// Loading httpfs can supply the encryption_util that the store is opened with. The setup runs
	// without cache.lock, because an install may wait on a download.
	if (!DBConfig::GetConfig(db).encryption_util && !db.ExtensionIsLoaded("httpfs")) {
		Connection setup(db);
		// One attempt per cache, shared with ApplyCaBundle: the first exchange returns false and
		// runs the setup, later ones return true and skip it, even after a failure.
		if (!cache.httpfs_setup_attempted.exchange(true)) {
			SetUpHttpfs(setup);
		}
	}

	// Another call may have registered handles while the lock was free, so both checks are
	// repeated. The lock is then held until the handle is in the map, so two calls cannot both
	// open this alias.
	DetachCacheDatabases(cache, context, owner.get());
	lock_guard<mutex> guard(cache.lock);
	auto found = FindUsableHandle(cache, alias);
	if (found) {
		return found;
	}
	bool created = false;
	auto key = DeriveEncryptionKey(*owner);
	auto &config = DBConfig::GetConfig(db);
	auto store = BrevoraCacheStore::Acquire(directory, name, alias, key, config.encryption_util,
	                                        config.options.maximum_threads, created);
	if (!store) {
		return nullptr;
	}
	auto connection = store->Connect();
	// A store reached through another name of its file keeps the alias it was attached under.
	auto quoted = QuoteIdentifier(store->alias);
	// IF NOT EXISTS lets a file that already has its tables pass. When either statement fails
	// nothing is registered, and the next call tries again.
	if (!store->Run(*connection, "CREATE TABLE IF NOT EXISTS " + quoted +
	                                 ".__qc_meta (key VARCHAR PRIMARY KEY, created_unix BIGINT, "
	                                 "last_access_unix BIGINT, est_bytes BIGINT)") ||
	    !store->Run(*connection, "CREATE TABLE IF NOT EXISTS " + quoted +
	                                 ".__qc_tags (key VARCHAR, catalog_id BIGINT, schema_id BIGINT, table_id BIGINT, "
	                                 "snapshot_id BIGINT)")) {
		return nullptr;
	}
	auto handle = make_shared_ptr<BrevoraResultCache::Handle>();
	handle->alias = alias;
	handle->owner = std::move(owner);
	handle->store = std::move(store);
	// Registered under the alias asked for, even where store->alias differs, because later lookups
	// use this one.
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
	// ca_cert_file is a setting that httpfs brings, so the extension has to be set up before the
	// SET.
	if (!db.ExtensionIsLoaded("httpfs") && !cache.httpfs_setup_attempted.exchange(true)) {
		SetUpHttpfs(connection);
	}
	RunSetupSql(connection, "SET ca_cert_file = " + SqlStringLiteral(ca_bundle));
}

} // namespace duckdb
