/*
 * Holds the state that requests for one attached catalog share, and derives time-outs, TLS options
 * and redirect rules from it. Its main task is the credential refresh, which decides whether
 * cached scan data may outlive a changed token. The lock covers the refresh and the identity; the
 * cache accessors do not take it.
 */
#include "client/brevora_client.hpp"

#include "client/brevora_api.hpp"
#include "client/brevora_tls_trust.hpp"

#include <atomic>

namespace duckdb {

// Shared by all clients in the process. The atomic increment gives clients made on different
// threads distinct ids, starting at 1, and an id is not reused after its client is gone.
static std::atomic<int64_t> brevora_client_counter {0};

BrevoraClient::BrevoraClient(unique_ptr<BrevoraCredentialHolder> credentials_p, int32_t timeout_ms_p,
                             string ca_bundle_p, bool insecure_p)
    : client_id(++brevora_client_counter), credentials(std::move(credentials_p)), timeout_ms(timeout_ms_p),
      ca_bundle(std::move(ca_bundle_p)), insecure(insecure_p), listing_cache(make_uniq<BrevoraTableListingCache>()),
      manifest_cache(make_uniq<BrevoraManifestCache>()), signed_url_cache(make_uniq<BrevoraSignedUrlCache>()) {
}

BrevoraClient::~BrevoraClient() = default;

// The lock is held across the probe, so a second refresh, or a reader of the identity, waits until
// the first has settled.
bool BrevoraClient::RefreshCredentials() {
	lock_guard<mutex> guard(lock);
	int outcome = credentials->Refresh();
	if (outcome == BrevoraCredentialHolder::REFRESH_NO_CHANGE) {
		return false;
	}
	// The caches are emptied before the probe, so a scan running meanwhile cannot pick up entries
	// that belong to the former token.
	auto listings = listing_cache->TakeEntries();
	auto manifests = manifest_cache->TakeEntries();
	auto urls = signed_url_cache->TakeEntries();

	BrevoraIdentity fresh;
	if (outcome == BrevoraCredentialHolder::REFRESH_INSTALLED) {
		try {
			fresh = BrevoraApi(*this).ProbeIdentity();
		} catch (...) {
			// A failed probe does not fail the refresh: the new credentials stay, and the identity
			// falls back to its default.
			fresh = BrevoraIdentity();
		}
	}
	// Must come before the assignment below, while identity still describes the former token.
	if (identity.SameKnownIdentity(fresh)) {
		listing_cache->RestoreEntries(std::move(listings));
		manifest_cache->RestoreEntries(std::move(manifests));
		signed_url_cache->RestoreEntries(std::move(urls));
	}
	identity = fresh;
	return true;
}

void BrevoraClient::SetIdentity(const BrevoraIdentity &identity_p) {
	lock_guard<mutex> guard(lock);
	identity = identity_p;
}

// Returns a copy, because a reference would be read after the lock is released.
BrevoraIdentity BrevoraClient::GetIdentity() {
	lock_guard<mutex> guard(lock);
	return identity;
}

const string &BrevoraClient::GetEndpoint() const {
	return credentials->GetEndpoint();
}

bool BrevoraClient::SameEndpointAndToken(BrevoraClient &other) {
	if (this == &other) {
		return true;
	}
	return EndpointIdentityEquals(GetEndpoint(), other.GetEndpoint()) &&
	       credentials->SameToken(*other.credentials);
}

BrevoraSslOptions BrevoraClient::MakeSslOptions() const {
	BrevoraSslOptions options;
	if (insecure) {
		// Decided first: an insecure secret verifies nothing, whatever bundle it names.
		options.verify_peer = false;
		options.verify_host = false;
		options.verify_status = false;
		return options;
	}
	// The verify flags keep their defaults here; only the bundle path is passed on.
	options.ca_file = ca_bundle;
	return options;
}

template <class CACHE>
static CACHE &RequireCache(const unique_ptr<CACHE> &cache) {
	if (!cache) {
		throw InternalException("Attempted to dereference unique_ptr that is NULL!");
	}
	return *cache;
}

BrevoraTableListingCache &BrevoraClient::ListingCache() {
	return RequireCache(listing_cache);
}

BrevoraManifestCache &BrevoraClient::ManifestCache() {
	return RequireCache(manifest_cache);
}

BrevoraSignedUrlCache &BrevoraClient::SignedUrlCache() {
	return RequireCache(signed_url_cache);
}

void BrevoraClient::InvalidateTable(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	// All three are checked before any is touched, so a broken client erases nothing.
	auto &listing = ListingCache();
	auto &manifests = ManifestCache();
	auto &urls = SignedUrlCache();
	listing.Erase(catalog_id, schema_id, table_id);
	manifests.Erase(catalog_id, schema_id, table_id);
	urls.Erase(catalog_id, schema_id, table_id);
}

int64_t BrevoraClient::RequestTimeoutMs() const {
	return timeout_ms > 0 ? timeout_ms : DEFAULT_TIMEOUT_MS;
}

// The shorter of the two limits: 2000 stays 2000, and 8000 becomes 5000. Zero or less also gives
// 5000.
int64_t BrevoraClient::ShortTimeoutMs() const {
	return (timeout_ms >= 1 && timeout_ms < SHORT_TIMEOUT_MS) ? timeout_ms : SHORT_TIMEOUT_MS;
}

bool BrevoraClient::FederationMayRedirectToHttp() const {
	return StringUtil::StartsWith(StringUtil::Lower(GetEndpoint()), "http://");
}

} // namespace duckdb
