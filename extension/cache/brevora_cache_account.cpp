/*
 * Works out the single owner whose cache a call may use, or gives null when there is none. A first
 * pass over the attached catalogs records the credential versions, a second obtains identities and
 * compares the owners built from them, and a last check confirms that no version moved meanwhile.
 */
#include "cache/brevora_cache_account.hpp"

#include "attach/brevora_storage_extension.hpp"
#include "catalog/brevora_catalog.hpp"
#include "client/brevora_redaction.hpp"

namespace duckdb {

// The two vectors run in parallel: version i belongs to catalog i.
bool BrevoraCacheAccount::CredentialsUnchanged() const {
	for (idx_t i = 0; i < catalogs.size(); i++) {
		if (catalogs[i].get().GetClient().credentials->GetVersion() != credential_versions[i]) {
			return false;
		}
	}
	return true;
}

void WarnIdentityMissing(BrevoraResultCache &cache, const string &endpoint) {
	{
		lock_guard<mutex> guard(cache.lock);
		// insert reports false for an endpoint already in the set. The inner block releases the
		// lock before the warning is written.
		if (!cache.warned_endpoints.insert(endpoint).second) {
			return;
		}
	}
	BrevoraWarn(StringUtil::Format(
	    "brevora_cached runs uncached against %s: that server does not answer GET /auth/me/identity, which Brevora "
	    "backend 0.0.135 adds. The result cache needs it to tell whose cache to open.",
	    endpoint));
}

unique_ptr<BrevoraCacheAccount> ResolveCacheAccount(BrevoraResultCache &cache, ClientContext &context) {
	auto catalogs = GetAttachedBrevoraCatalogs(context);
	if (catalogs.empty()) {
		return nullptr;
	}
	auto account = make_uniq<BrevoraCacheAccount>();
	for (auto &catalog : catalogs) {
		auto &holder = *catalog.get().GetClient().credentials;
		auto key = holder.GetCacheKey();
		bool empty = key.Empty();
		key.Clear();
		if (empty) {
			return nullptr;
		}
		account->catalogs.push_back(catalog);
		// Recorded before the identity requests, so a change during one of them is caught at the
		// end.
		account->credential_versions.push_back(holder.GetVersion());
	}
	struct Requested {
		BrevoraCatalog *catalog;
		BrevoraIdentity identity;
	};
	vector<Requested> requested;
	for (auto &catalog_ref : catalogs) {
		auto &catalog = catalog_ref.get();
		auto &client = catalog.GetClient();
		BrevoraIdentity identity;
		bool shared = false;
		for (auto &earlier : requested) {
			// The same endpoint and token spare a request, but the owner is still built for this
			// catalog, because its cache key may differ.
			if (earlier.catalog->GetClient().SameEndpointAndToken(client)) {
				identity = earlier.identity;
				shared = true;
				break;
			}
		}
		if (!shared) {
			identity = catalog.GetApi().GetIdentity();
			if (identity.status == BrevoraIdentityStatus::NO_ENDPOINT) {
				WarnIdentityMissing(cache, client.GetEndpoint());
				return nullptr;
			}
			if (identity.status != BrevoraIdentityStatus::KNOWN || identity.principal_id <= 0 ||
			    identity.role_id <= 0) {
				return nullptr;
			}
			requested.push_back(Requested {&catalog, identity});
		}
		auto owner = make_shared_ptr<const BrevoraResultCacheOwner>(client.credentials->GetEndpoint(),
		                                                            identity.principal_id, identity.role_id,
		                                                            client.credentials->GetCacheKey());
		// The first owner is the yardstick; one catalog that differs makes the whole result null.
		if (!account->owner) {
			account->owner = std::move(owner);
		} else if (!account->owner->Equals(*owner)) {
			return nullptr;
		}
	}
	if (!account->CredentialsUnchanged()) {
		return nullptr;
	}
	return account;
}

} // namespace duckdb
