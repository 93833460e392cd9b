/*
 * Turns a stored key-value secret into typed credentials. Endpoint and token are required and
 * raise when absent, while each other field falls back to a default. The fields are read one after
 * another through the same lookup, which treats a NULL value like a missing one.
 */
#include "client/brevora_credentials.hpp"

#include "client/brevora_secret_stamp.hpp"
#include "duckdb/main/secret/secret.hpp"

#include <cerrno>
#include <cstdlib>

namespace duckdb {

int32_t BrevoraCredentials::EffectiveTimeoutMs(int64_t timeout_ms) {
	if (timeout_ms <= 0 || timeout_ms > NumericLimits<int32_t>::Maximum()) {
		return DEFAULT_TIMEOUT_MS;
	}
	return static_cast<int32_t>(timeout_ms);
}

int32_t BrevoraCredentials::ParseTimeoutMs(const string &text) {
	const char *begin = text.c_str();
	char *end = nullptr;
	// strtoll sets errno on overflow but does not reset it, so an old ERANGE would otherwise
	// reject a good number.
	errno = 0;
	long long parsed = strtoll(begin, &end, 10);
	// "250ms" gives 250, "abc" has no digits and gives the default, and 3000000000 fits long long
	// but not 32 bits, so it gives the default too.
	if (end == begin || errno == ERANGE || parsed < NumericLimits<int32_t>::Minimum() ||
	    parsed > NumericLimits<int32_t>::Maximum()) {
		return DEFAULT_TIMEOUT_MS;
	}
	return EffectiveTimeoutMs(parsed);
}

// On false, value keeps what it held before, so callers that reuse one variable may read it only
// after true.
static bool TryGetPresent(const KeyValueSecret &secret, const string &key, Value &value) {
	auto entry = secret.secret_map.find(key);
	if (entry == secret.secret_map.end() || entry->second.IsNull()) {
		return false;
	}
	value = entry->second;
	return true;
}

// Text that does not cast to a boolean reads as false, so a malformed entry cannot switch a flag
// on.
static bool ReadFlag(const KeyValueSecret &secret, const string &key) {
	Value value;
	if (!TryGetPresent(secret, key, value)) {
		return false;
	}
	Value as_bool;
	string error;
	if (!value.DefaultTryCastAs(LogicalType::BOOLEAN, as_bool, &error) || as_bool.IsNull()) {
		return false;
	}
	return BooleanValue::Get(as_bool);
}

void CheckTokenCharacters(const char *data, idx_t size, const char *prefix) {
	for (idx_t i = 0; i < size; i++) {
		// Where char is signed, a byte such as 0xC3 would be negative and fall below 0x20, so
		// non-ASCII text would be refused without this cast.
		auto byte = static_cast<unsigned char>(data[i]);
		if (byte < 0x20 || byte == 0x7F) {
			throw InvalidInputException("%sTOKEN contains a control character (a line break, tab or other "
			                            "non-printing character), which no token has. Copy the token again "
			                            "without line breaks or surrounding white space.",
			                            prefix);
		}
	}
}

BrevoraCredentials CredentialsFromSecret(const KeyValueSecret &secret) {
	BrevoraCredentials result;
	Value value;
	if (!TryGetPresent(secret, "endpoint", value)) {
		throw InvalidInputException("ATTACH brevora: secret is missing the ENDPOINT field.");
	}
	result.endpoint = value.ToString();
	if (!TryGetPresent(secret, "token", value)) {
		throw InvalidInputException("ATTACH brevora: secret is missing the TOKEN field.");
	}
	result.token = SecretBuffer(value);
	CheckTokenCharacters(result.token.Data(), result.token.Size(), "ATTACH brevora: ");
	if (TryGetPresent(secret, "cache_key", value)) {
		result.cache_key = SecretBuffer(value);
	}
	// A missing or uncastable stamp stays 0, which the holder's Install does not count as newer
	// than a stamp of 0 or more.
	if (TryGetPresent(secret, "created_at_us", value)) {
		Value as_bigint;
		string error;
		if (value.DefaultTryCastAs(LogicalType::BIGINT, as_bigint, &error) && !as_bigint.IsNull()) {
			result.created_at_us = BigIntValue::Get(as_bigint);
			BrevoraSecretStamp::Observe(result.created_at_us);
		}
	}
	if (TryGetPresent(secret, "timeout_ms", value)) {
		result.timeout_ms = BrevoraCredentials::ParseTimeoutMs(value.ToString());
	}
	if (TryGetPresent(secret, "ca_bundle", value)) {
		result.ca_bundle = value.ToString();
	}
	result.insecure = ReadFlag(secret, "insecure");
	result.insecure_accept_risk = ReadFlag(secret, "insecure_accept_risk");
	return result;
}

// Needs no token, so it also works on a secret that CredentialsFromSecret would refuse.
string GetSecretEndpoint(const KeyValueSecret &secret) {
	try {
		Value value;
		if (!TryGetPresent(secret, "endpoint", value)) {
			return string();
		}
		return value.ToString();
	} catch (...) {
		return string();
	}
}

} // namespace duckdb
