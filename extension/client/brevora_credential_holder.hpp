//===----------------------------------------------------------------------===//
// BrevoraCredentialHolder: an attached catalog's binding to the secret it was attached with,
// by name. It keeps the current token and cache key and the rebind state.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_credentials.hpp"
#include "client/brevora_secret_buffer.hpp"
#include "duckdb.hpp"
#include "duckdb/common/mutex.hpp"

#include <atomic>

namespace duckdb {

class DatabaseInstance;

enum class BrevoraRebindState : uint8_t { USABLE = 0, SECRET_DROPPED = 1, ENDPOINT_CHANGED = 2 };

class BrevoraCredentialHolder {
public:
	//! Refresh results.
	static constexpr int REFRESH_NO_CHANGE = 0;
	static constexpr int REFRESH_INSTALLED = 1;
	static constexpr int REFRESH_REBIND = 2;

	BrevoraCredentialHolder(DatabaseInstance &database, string secret_name, string secret_storage,
	                        BrevoraCredentials credentials, bool secret_visible, string catalog_name);
	~BrevoraCredentialHolder();

	BrevoraCredentialHolder(const BrevoraCredentialHolder &) = delete;
	BrevoraCredentialHolder &operator=(const BrevoraCredentialHolder &) = delete;

	//! Re-reads the secret by name and installs what it finds. Returns REFRESH_NO_CHANGE,
	//! REFRESH_INSTALLED (new token, or left a rebind state) or REFRESH_REBIND (entered a rebind
	//! state from the usable one). Never raises because of the secret.
	int Refresh();
	//! Installs credentials read by refresh number `sequence` (none: the secret was not found).
	//! Exposed so that the ordering rules can be exercised without a secret manager.
	int Install(unique_ptr<BrevoraCredentials> credentials, int64_t sequence);
	//! Takes the next refresh number.
	int64_t NextRefreshSequence();

	//! A copy of the current token; raises InvalidInputException in a rebind state.
	string GetToken();
	//! A copy of the current token into a buffer; raises as GetToken.
	SecretBuffer GetTokenBuffer();
	//! A copy of the current cache key; empty in a rebind state. Never raises.
	SecretBuffer GetCacheKey();
	int64_t GetVersion() const {
		return version.load();
	}
	//! True for the same holder, else only when both are usable and hold equal tokens.
	bool SameToken(BrevoraCredentialHolder &other);

	BrevoraRebindState GetState();
	int64_t GetCreatedAtUs();
	const string &GetEndpoint() const {
		return endpoint;
	}
	const string &GetSecretName() const {
		return secret_name;
	}
	const string &GetSecretStorage() const {
		return secret_storage;
	}
	const string &GetCatalogName() const {
		return catalog_name;
	}

private:
	//! Reads the secret on a connection of its own; null when there is none. May raise.
	unique_ptr<BrevoraCredentials> ReadSecret();
	string QuotedCatalogName() const;

	DatabaseInstance &database;
	string secret_name;
	string secret_storage;
	string catalog_name;
	string endpoint;

	mutex lock;
	SecretBuffer token;
	SecretBuffer cache_key;
	int64_t created_at_us;
	bool secret_visible;
	BrevoraRebindState state;
	std::atomic<int64_t> refresh_sequence;
	int64_t installed_sequence;
	std::atomic<int64_t> version;
};

} // namespace duckdb
