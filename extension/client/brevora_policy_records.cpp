/*
 * Turns the server's answers about policy, identity and catalogs into plain records. The policy
 * and identity readers tolerate bad content and fall back to a default or unknown record, while
 * the catalog reader lets the JSON library raise on a wrongly typed member. None of them keeps
 * state between calls.
 */
#include "client/brevora_policy_records.hpp"

namespace duckdb {

bool ReadAllowedFlag(const BrevoraJson &document, const char *member) {
	if (!document.is_object()) {
		return false;
	}
	auto entry = document.find(member);
	if (entry == document.end() || !entry->is_string()) {
		return false;
	}
	return StringUtil::Lower(entry->get<string>()) == "allowed";
}

BrevoraPolicy ParsePolicyDocument(const BrevoraJson &document) {
	BrevoraPolicy policy;
	if (!document.is_object()) {
		return policy;
	}
	// In an object, a missing or non-string flag reads as false, although the record's default is
	// true. The permissive defaults survive only when the document is not an object at all.
	policy.local_execution = ReadAllowedFlag(document, "local_execution");
	policy.local_result_cache = ReadAllowedFlag(document, "local_result_cache");
	auto version = document.find("policy_version");
	if (version != document.end() && version->is_string()) {
		policy.policy_version = version->get<string>();
	}
	auto capabilities = document.find("capabilities");
	if (capabilities != document.end() && capabilities->is_array()) {
		for (auto &capability : *capabilities) {
			if (capability.is_string() && capability.get<string>() == "QUERY_PARAMETERS") {
				policy.query_parameters = true;
			}
		}
	}
	policy.fetched = true;
	return policy;
}

// Writes `out` only on success. A value such as 3.0 or "3" is refused, since it is not a JSON
// integer.
static bool ReadPositiveId(const BrevoraJson &document, const char *member, int64_t &out) {
	auto entry = document.find(member);
	if (entry == document.end() || !entry->is_number_integer()) {
		return false;
	}
	// Unsigned values from 2^63 upwards turn negative in the cast, so the check below refuses them
	// too.
	int64_t value = entry->is_number_unsigned() ? static_cast<int64_t>(entry->get<uint64_t>()) : entry->get<int64_t>();
	if (value <= 0) {
		return false;
	}
	out = value;
	return true;
}

BrevoraIdentity ParseIdentityResponse(const BrevoraHttpResponse &response) {
	BrevoraIdentity unknown;
	if (response.status_code == 404) {
		BrevoraIdentity none;
		none.status = BrevoraIdentityStatus::NO_ENDPOINT;
		return none;
	}
	if (response.status_code != 200) {
		return unknown;
	}
	// With exceptions switched off, malformed text comes back as a discarded value.
	BrevoraJson document = BrevoraJson::parse(response.text, nullptr, false);
	if (document.is_discarded() || !document.is_object()) {
		return unknown;
	}
	BrevoraIdentity identity;
	if (!ReadPositiveId(document, "principal_id", identity.principal_id) ||
	    !ReadPositiveId(document, "role_id", identity.role_id)) {
		// Returns the untouched record, because `identity` may already hold a principal_id when
		// the role_id fails.
		return unknown;
	}
	identity.status = BrevoraIdentityStatus::KNOWN;
	return identity;
}

BrevoraCatalogInfo ParseCatalogInfo(const BrevoraJson &element) {
	BrevoraCatalogInfo info;
	// A missing member gives the fallback, but a present one of the wrong type, null included,
	// raises.
	info.id = element.value("id", int64_t(0));
	info.name = element.value("name", string());
	info.type = element.value("type", string());
	info.catalog_version_etag = element.value("catalog_version_etag", string());
	auto storage = element.find("storage");
	if (storage != element.end() && storage->is_object()) {
		info.storage_kind = storage->value("kind", string());
		info.presigning = storage->value("presigning", true);
	}
	return info;
}

} // namespace duckdb
