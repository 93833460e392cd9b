//===----------------------------------------------------------------------===//
// What the server says about the account: its policy, the token's identity, and the
// catalogs it may attach; with the readers of those three answers.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_json.hpp"
#include "duckdb.hpp"
#include "platform/brevora_http_types.hpp"

namespace duckdb {

struct BrevoraPolicy {
	bool local_execution = true;
	bool local_result_cache = true;
	string policy_version;
	//! The server accepts statement parameters in /queries/run.
	bool query_parameters = false;
	//! A policy document was read from the server.
	bool fetched = false;
};

enum class BrevoraIdentityStatus : uint8_t { KNOWN = 0, NO_ENDPOINT = 1, UNKNOWN = 2 };

struct BrevoraIdentity {
	BrevoraIdentityStatus status = BrevoraIdentityStatus::UNKNOWN;
	int64_t principal_id = 0;
	int64_t role_id = 0;

	bool SameKnownIdentity(const BrevoraIdentity &other) const {
		return status == BrevoraIdentityStatus::KNOWN && other.status == BrevoraIdentityStatus::KNOWN &&
		       principal_id == other.principal_id && role_id == other.role_id;
	}
};

struct BrevoraCatalogInfo {
	int64_t id = 0;
	string name;
	string type;
	string catalog_version_etag;
	string storage_kind;
	bool presigning = true;
};

//! True when the member is a string that reads "allowed" in any letter case.
bool ReadAllowedFlag(const BrevoraJson &document, const char *member);
//! The policy document's fields over the defaults; a document that is not an object gives the defaults.
BrevoraPolicy ParsePolicyDocument(const BrevoraJson &document);
BrevoraIdentity ParseIdentityResponse(const BrevoraHttpResponse &response);
//! Raises the JSON library's type error for an element that is not an object or a member of the wrong type.
BrevoraCatalogInfo ParseCatalogInfo(const BrevoraJson &element);

} // namespace duckdb
