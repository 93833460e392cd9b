//===----------------------------------------------------------------------===//
// BrevoraClient: the connection to one Brevora server on behalf of one attached catalog.
// It holds what every request needs (credentials, time-out, TLS options), the policy read at
// ATTACH, the token's last known identity and the three scan caches.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_credential_holder.hpp"
#include "client/brevora_policy_records.hpp"
#include "client/brevora_throttle.hpp"
#include "duckdb.hpp"
#include "duckdb/common/mutex.hpp"
#include "platform/brevora_http_types.hpp"
#include "scan/brevora_manifest_cache.hpp"
#include "scan/brevora_signed_url_cache.hpp"
#include "scan/brevora_table_listing_cache.hpp"

namespace duckdb {

class BrevoraClient {
public:
	//! Used whenever the secret's timeout_ms is 0 or less: such a value never means "no limit".
	static constexpr int64_t DEFAULT_TIMEOUT_MS = 300000;
	//! Upper bound of the side-channel requests (identity probe, query history).
	static constexpr int64_t SHORT_TIMEOUT_MS = 5000;

	BrevoraClient(unique_ptr<BrevoraCredentialHolder> credentials, int32_t timeout_ms, string ca_bundle, bool insecure);
	~BrevoraClient();

	//! Re-reads the secret; true when the change affects requests. Drops or keeps the cached
	//! scan data depending on whether the token's identity stayed the same.
	bool RefreshCredentials();
	void SetIdentity(const BrevoraIdentity &identity);
	BrevoraIdentity GetIdentity();
	//! The secret's endpoint as it was at ATTACH.
	const string &GetEndpoint() const;
	//! Same server (as endpoint identities) and equal usable tokens.
	bool SameEndpointAndToken(BrevoraClient &other);
	BrevoraSslOptions MakeSslOptions() const;
	//! Erases one table from the three scan caches.
	void InvalidateTable(int64_t catalog_id, int64_t schema_id, int64_t table_id);
	//! The scan caches; a client without one is a broken invariant (an internal error).
	BrevoraTableListingCache &ListingCache();
	BrevoraManifestCache &ManifestCache();
	BrevoraSignedUrlCache &SignedUrlCache();

	//! The whole-transfer limit of federation and object-storage requests.
	int64_t RequestTimeoutMs() const;
	//! The limit of the identity probe and the query-history calls.
	int64_t ShortTimeoutMs() const;
	//! A federation request may follow a redirect to plain http only when the endpoint itself
	//! is plain http, which a secret allows only with both insecure flags.
	bool FederationMayRedirectToHttp() const;
	//! An object-storage transfer may follow a redirect to plain http only when the secret set insecure.
	bool StorageMayRedirectToHttp() const {
		return insecure;
	}

	const int64_t client_id;
	BrevoraPolicy policy;
	unique_ptr<BrevoraCredentialHolder> credentials;
	const int32_t timeout_ms;
	const string ca_bundle;
	const bool insecure;
	unique_ptr<BrevoraTableListingCache> listing_cache;
	unique_ptr<BrevoraManifestCache> manifest_cache;
	unique_ptr<BrevoraSignedUrlCache> signed_url_cache;
	//! How throttle waits sleep; tests replace it to run without real waiting.
	BrevoraThrottle::Sleeper throttle_sleep = BrevoraThrottle::RealSleep;

private:
	mutex lock;
	BrevoraIdentity identity;
};

} // namespace duckdb
