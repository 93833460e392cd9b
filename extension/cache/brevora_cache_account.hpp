//===----------------------------------------------------------------------===//
// BrevoraCacheAccount: whose cache one brevora_cached call uses. Every attached brevora catalog
// must belong to one owner (endpoint, principal, role and cache key, the principal and role as
// the server's identity endpoint names them); the credential versions recorded at resolution
// let later steps notice a token or secret that changed before they trust or write a result.
//===----------------------------------------------------------------------===//
#pragma once

#include "cache/brevora_result_cache.hpp"
#include "duckdb.hpp"

namespace duckdb {

class BrevoraCatalog;

struct BrevoraCacheAccount {
	shared_ptr<const BrevoraResultCacheOwner> owner;
	//! Never empty; the first is the catalog through which lookups ask the server.
	vector<reference<BrevoraCatalog>> catalogs;
	vector<int64_t> credential_versions;

	bool CredentialsUnchanged() const;
};

//! The account of the attached catalogs, or null when the cache cannot tell whose it is.
//! Failures of the identity requests are raised.
unique_ptr<BrevoraCacheAccount> ResolveCacheAccount(BrevoraResultCache &cache, ClientContext &context);

//! Writes the identity warning once per endpoint and database instance.
void WarnIdentityMissing(BrevoraResultCache &cache, const string &endpoint);

} // namespace duckdb
