//===----------------------------------------------------------------------===//
// Builds a BrevoraClient for tests without a stored secret: the credential holder is given
// the credentials directly, as ATTACH would after reading the secret.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_client.hpp"
#include "duckdb.hpp"

namespace duckdb {

struct BrevoraTestClientOptions {
	string endpoint = "https://127.0.0.1:1";
	string token = "test-token-unset";
	string secret_name = "brevora_test_secret";
	string catalog_name = "remote";
	int32_t timeout_ms = 30000;
	string ca_bundle;
	bool insecure = false;
	//! Whether a refresh that finds no secret puts the holder into its rebind state.
	bool secret_visible = false;
};

inline unique_ptr<BrevoraClient> MakeTestClient(DatabaseInstance &db, const BrevoraTestClientOptions &options) {
	BrevoraCredentials credentials;
	credentials.endpoint = options.endpoint;
	string token = options.token;
	credentials.token = SecretBuffer(std::move(token));
	credentials.created_at_us = 1;
	credentials.timeout_ms = options.timeout_ms;
	credentials.ca_bundle = options.ca_bundle;
	credentials.insecure = options.insecure;
	auto holder = make_uniq<BrevoraCredentialHolder>(db, options.secret_name, "memory", std::move(credentials),
	                                                 options.secret_visible, options.catalog_name);
	return make_uniq<BrevoraClient>(std::move(holder), options.timeout_ms, options.ca_bundle, options.insecure);
}

} // namespace duckdb
