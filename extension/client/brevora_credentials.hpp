//===----------------------------------------------------------------------===//
// BrevoraCredentials: what the extension takes from one `brevora` secret.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_secret_buffer.hpp"
#include "duckdb.hpp"

namespace duckdb {

class KeyValueSecret;

struct BrevoraCredentials {
	//! Time limit of a request when the secret names none, or names 0 or less.
	static constexpr int32_t DEFAULT_TIMEOUT_MS = 300000;

	string endpoint;
	SecretBuffer token;
	SecretBuffer cache_key;
	int64_t created_at_us = 0;
	int32_t timeout_ms = DEFAULT_TIMEOUT_MS;
	string ca_bundle;
	bool insecure = false;
	bool insecure_accept_risk = false;

	BrevoraCredentials() = default;
	BrevoraCredentials(BrevoraCredentials &&) noexcept = default;
	BrevoraCredentials &operator=(BrevoraCredentials &&) noexcept = default;
	BrevoraCredentials(const BrevoraCredentials &) = delete;
	BrevoraCredentials &operator=(const BrevoraCredentials &) = delete;

	//! A time limit of 0 or less would mean "wait forever" to the transfer library: such values,
	//! and values that are not numbers, become the default.
	static int32_t EffectiveTimeoutMs(int64_t timeout_ms);
	//! Reads the stored `timeout_ms` text the way a C string-to-int conversion does; the default
	//! when no digit is found, the number does not fit 32 bits, or it is 0 or less.
	static int32_t ParseTimeoutMs(const string &text);
};

//! Refuses a token holding a control character (C0 or DEL): sent in the Authorization header it
//! would end the header and start others. The message starts with `prefix` and never shows the token.
void CheckTokenCharacters(const char *data, idx_t size, const char *prefix);

//! Reads a stored secret. Raises InvalidInputException for a missing endpoint or token, and for a
//! token with a control character (a persistent secret may predate that check).
BrevoraCredentials CredentialsFromSecret(const KeyValueSecret &secret);
//! The secret's `endpoint` text, or empty when absent or NULL. Never raises.
string GetSecretEndpoint(const KeyValueSecret &secret);

} // namespace duckdb
