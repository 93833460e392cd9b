//===----------------------------------------------------------------------===//
// BrevoraResultCache: the per-database-instance custody of the encrypted result-cache
// databases, kept in the engine's object cache. It opens the store of one account (its file in
// an engine instance of the cache's own, see BrevoraCacheStore), creates its bookkeeping tables
// and lets go of the stores of other accounts. A registered store that failed is replaced at
// the next open. Its mutex is held while a store is opened or released, never across a server
// request or a user statement.
//===----------------------------------------------------------------------===//
#pragma once

#include "cache/store/brevora_cache_store.hpp"
#include "client/brevora_secret_buffer.hpp"
#include "duckdb.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/storage/object_cache.hpp"

#include <atomic>
#include <set>
#include <unordered_map>

namespace duckdb {

//! Whose cache database it is; immutable, compared by value.
class BrevoraResultCacheOwner {
public:
	BrevoraResultCacheOwner(string endpoint, int64_t principal_id, int64_t role_id, SecretBuffer &&cache_key);

	bool Equals(const BrevoraResultCacheOwner &other) const;

	const string endpoint;
	const int64_t principal_id;
	const int64_t role_id;
	const SecretBuffer cache_key;
};

class BrevoraResultCache : public ObjectCacheEntry {
public:
	static constexpr const char *CACHE_KEY = "brevora_query_cache";

	struct Handle {
		string alias;
		shared_ptr<const BrevoraResultCacheOwner> owner;
		shared_ptr<BrevoraCacheStore> store;
	};

	~BrevoraResultCache() override = default;
	string GetObjectType() override {
		return CACHE_KEY;
	}
	static string ObjectType() {
		return CACHE_KEY;
	}

	mutex lock;
	std::unordered_map<string, shared_ptr<Handle>> handles;
	std::set<string> warned_endpoints;
	std::atomic<bool> httpfs_setup_attempted {false};
};

//! The instance's cache registry, created empty on first use.
BrevoraResultCache &GetResultCache(ClientContext &context);

//! The open cache store of the owner and application, or null when the cache cannot be used
//! for this statement (no directory, the file does not open, all copies locked).
shared_ptr<BrevoraResultCache::Handle> OpenResultCacheDatabase(BrevoraResultCache &cache, ClientContext &context,
                                                               shared_ptr<const BrevoraResultCacheOwner> owner,
                                                               const string &application);

//! Lets go of every registered store whose owner differs from `owner` (all with null).
void DetachCacheDatabases(BrevoraResultCache &cache, ClientContext &context,
                          const BrevoraResultCacheOwner *owner);

//! Makes the connection trust the CA bundle for its https reads; nothing for an empty path.
void ApplyCaBundle(BrevoraResultCache &cache, Connection &connection, const string &ca_bundle);

} // namespace duckdb
