/*
 * Keeps an attached catalog's token in step with a named secret that may be replaced, pointed at
 * another endpoint or dropped while the catalog is in use. Refresh takes a number, reads the
 * secret without holding the lock, then hands the result to Install, which makes all later state
 * changes under the lock. Token and cache key leave as copies made under that same lock. The
 * endpoint and the names stay as set at construction, so they are read without it.
 */
#include "client/brevora_credential_holder.hpp"

#include "client/brevora_tls_trust.hpp"
#include "duckdb/catalog/catalog_transaction.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"
#include "duckdb/main/secret/secret_manager.hpp"
#include "duckdb/parser/keyword_helper.hpp"

namespace duckdb {

BrevoraCredentialHolder::BrevoraCredentialHolder(DatabaseInstance &database_p, string secret_name_p,
                                                 string secret_storage_p, BrevoraCredentials credentials,
                                                 bool secret_visible_p, string catalog_name_p)
    : database(database_p), secret_name(std::move(secret_name_p)), secret_storage(std::move(secret_storage_p)),
      catalog_name(std::move(catalog_name_p)), endpoint(credentials.endpoint), token(std::move(credentials.token)),
      cache_key(std::move(credentials.cache_key)), created_at_us(credentials.created_at_us),
      secret_visible(secret_visible_p), state(BrevoraRebindState::USABLE), refresh_sequence(0),
      installed_sequence(0), version(0) {
	// The moved-from credentials hold nothing secret any more; their buffers are already empty.
	credentials.endpoint.clear();
	credentials.ca_bundle.clear();
}

BrevoraCredentialHolder::~BrevoraCredentialHolder() {
}

// The first number is 1, above the initial installed_sequence of 0, so a first refresh is not
// taken for a stale one.
int64_t BrevoraCredentialHolder::NextRefreshSequence() {
	return ++refresh_sequence;
}

unique_ptr<BrevoraCredentials> BrevoraCredentialHolder::ReadSecret() {
	Connection connection(database);
	auto &context = *connection.context;
	unique_ptr<BrevoraCredentials> result;
	context.RunFunctionInTransaction([&]() {
		auto transaction = CatalogTransaction::GetSystemCatalogTransaction(context);
		auto entry = SecretManager::Get(database).GetSecretByName(transaction, secret_name, secret_storage);
		if (!entry || !entry->secret) {
			return;
		}
		// A secret of another type under the same name counts as missing, just like a dropped one.
		// A brevora secret with unusable fields raises instead, and Refresh then leaves the state
		// alone.
		if (!StringUtil::CIEquals(entry->secret->GetType(), "brevora")) {
			return;
		}
		auto key_value = dynamic_cast<const KeyValueSecret *>(entry->secret.get());
		if (!key_value) {
			return;
		}
		result = make_uniq<BrevoraCredentials>(CredentialsFromSecret(*key_value));
	});
	return result;
}

int BrevoraCredentialHolder::Refresh() {
	// Numbered before the read, so order follows the start of a refresh: if 1 reads slowly and 2
	// installs first, Install discards 1.
	auto sequence = NextRefreshSequence();
	unique_ptr<BrevoraCredentials> credentials;
	try {
		credentials = ReadSecret();
	} catch (...) {
		// An unreadable secret is no news: the catalog keeps what it has.
		return REFRESH_NO_CHANGE;
	}
	return Install(std::move(credentials), sequence);
}

int BrevoraCredentialHolder::Install(unique_ptr<BrevoraCredentials> credentials, int64_t sequence) {
	lock_guard<mutex> guard(lock);
	if (sequence < installed_sequence) {
		return REFRESH_NO_CHANGE;
	}
	installed_sequence = sequence;
	auto prior = state;
	int rebind_result = prior == BrevoraRebindState::USABLE ? REFRESH_REBIND : REFRESH_NO_CHANGE;
	if (credentials) {
		secret_visible = true;
		// A dropped secret can come back with its old stamp. With 100 held, finding 100 again
		// revives the catalog, while 90 stays refused, as does 100 in the other states.
		bool same_secret_found_again =
		    prior == BrevoraRebindState::SECRET_DROPPED && created_at_us == credentials->created_at_us;
		if (created_at_us >= credentials->created_at_us && !same_secret_found_again) {
			return REFRESH_NO_CHANGE;
		}
		created_at_us = credentials->created_at_us;
		// The bound endpoint is compared but never replaced, so a token meant for another server
		// is not taken over.
		if (BrevoraTlsTrust::EndpointIdentityEquals(credentials->endpoint, endpoint)) {
			int result;
			if (prior != BrevoraRebindState::USABLE) {
				result = REFRESH_INSTALLED;
			} else {
				// Must be compared before the move below overwrites the old token. A new cache key
				// beside an equal token reports no change, yet still raises version.
				result = token.Equals(credentials->token) ? REFRESH_NO_CHANGE : REFRESH_INSTALLED;
			}
			token = std::move(credentials->token);
			cache_key = std::move(credentials->cache_key);
			state = BrevoraRebindState::USABLE;
			version++;
			return result;
		}
		token.Clear();
		cache_key.Clear();
		state = BrevoraRebindState::ENDPOINT_CHANGED;
		version++;
		return rebind_result;
	}
	// A secret not yet seen cannot count as dropped, so the token from attaching stays usable.
	if (!secret_visible) {
		return REFRESH_NO_CHANGE;
	}
	// created_at_us is left as it was, because the test for a returning secret compares against
	// it.
	token.Clear();
	cache_key.Clear();
	state = BrevoraRebindState::SECRET_DROPPED;
	version++;
	return rebind_result;
}

string BrevoraCredentialHolder::QuotedCatalogName() const {
	return KeywordHelper::WriteOptionallyQuoted(catalog_name);
}

SecretBuffer BrevoraCredentialHolder::GetTokenBuffer() {
	lock_guard<mutex> guard(lock);
	switch (state) {
	case BrevoraRebindState::SECRET_DROPPED:
		throw InvalidInputException(
		    "The secret \"%s\" that brevora catalog \"%s\" was attached with no longer exists. Create it again, or "
		    "DETACH %s.",
		    secret_name, catalog_name, QuotedCatalogName());
	case BrevoraRebindState::ENDPOINT_CHANGED:
		throw InvalidInputException("The secret \"%s\" now names a different endpoint than brevora catalog \"%s\" "
		                            "was attached to. DETACH %s and ATTACH it again.",
		                            secret_name, catalog_name, QuotedCatalogName());
	default:
		return token.Copy();
	}
}

string BrevoraCredentialHolder::GetToken() {
	return GetTokenBuffer().ToString();
}

SecretBuffer BrevoraCredentialHolder::GetCacheKey() {
	lock_guard<mutex> guard(lock);
	if (state != BrevoraRebindState::USABLE) {
		return SecretBuffer();
	}
	return cache_key.Copy();
}

bool BrevoraCredentialHolder::SameToken(BrevoraCredentialHolder &other) {
	if (&other == this) {
		return true;
	}
	// The own token is copied and its lock released before the other lock is taken. Holding both
	// could deadlock two threads that compare the same pair in opposite order.
	SecretBuffer mine;
	{
		lock_guard<mutex> guard(lock);
		if (state != BrevoraRebindState::USABLE) {
			return false;
		}
		mine = token.Copy();
	}
	lock_guard<mutex> guard(other.lock);
	return other.state == BrevoraRebindState::USABLE && other.token.Equals(mine);
}

BrevoraRebindState BrevoraCredentialHolder::GetState() {
	lock_guard<mutex> guard(lock);
	return state;
}

int64_t BrevoraCredentialHolder::GetCreatedAtUs() {
	lock_guard<mutex> guard(lock);
	return created_at_us;
}

} // namespace duckdb
