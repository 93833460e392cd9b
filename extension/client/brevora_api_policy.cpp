/*
 * Supplies the resource paths and body serialization that the other API calls build on, and reads
 * the policy, the identity and the catalog list. Each read makes a GET, sends it, and turns the
 * answer into a record or an error. The identity has two routes, the usual pipeline and a short
 * direct probe.
 */
#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_request_pipeline.hpp"
#include "client/brevora_server_errors.hpp"

namespace duckdb {

string BrevoraCatalogPath(int64_t catalog_id) {
	return "/federation/catalogs/" + std::to_string(catalog_id);
}

string BrevoraSchemaPath(int64_t catalog_id, int64_t schema_id) {
	return BrevoraCatalogPath(catalog_id) + "/schemas/" + std::to_string(schema_id);
}

// Each path extends its parent's: ids 7, 3 and 12 give /federation/catalogs/7/schemas/3/tables/12.
string BrevoraTablePath(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	return BrevoraSchemaPath(catalog_id, schema_id) + "/tables/" + std::to_string(table_id);
}

// Strict mode throws on invalid UTF-8, so a bad string stops the call before it is sent. Indent -1
// keeps the JSON on one line.
string SerializeRequestBody(const BrevoraJson &body, bool replace_invalid) {
	return body.dump(-1, ' ', false,
	                 replace_invalid ? BrevoraJson::error_handler_t::replace : BrevoraJson::error_handler_t::strict);
}

BrevoraPolicy BrevoraApi::GetPolicy() {
	BrevoraRequest request(BrevoraHttpMethod::GET, "/federation/policy", string(), false);
	auto response = SendRequest(*client, request);
	if (response.status_code == 404 || response.status_code == 405 || response.status_code == 501) {
		// The server has no policy endpoint: everything is permitted.
		return BrevoraPolicy();
	}
	if (response.status_code != 200) {
		ThrowRequestError(request.Label(), response);
	}
	return ParsePolicyDocument(ParseJsonBody(request.Label(), response));
}

BrevoraIdentity BrevoraApi::GetIdentity() {
	BrevoraRequest request(BrevoraHttpMethod::GET, "/auth/me/identity", string(), false);
	return ParseIdentityResponse(SendRequest(*client, request));
}

// RefreshCredentials calls this while holding the client's lock, which is not recursive. Nothing
// on this route may therefore call RefreshCredentials, GetIdentity or SetIdentity on the same
// client.
BrevoraIdentity BrevoraApi::ProbeIdentity() {
	BrevoraRequest request(BrevoraHttpMethod::GET, "/auth/me/identity", string(), false);
	SecretBuffer token_used;
	auto response = PerformRequest(*client, request, client->ShortTimeoutMs(), token_used);
	token_used.Clear();
	return ParseIdentityResponse(response);
}

vector<BrevoraCatalogInfo> BrevoraApi::ListCatalogs() {
	BrevoraRequest request(BrevoraHttpMethod::GET, "/federation/catalogs", string(), false);
	auto response = SendRequest(*client, request);
	if (response.status_code != 200) {
		ThrowRequestError(request.Label(), response);
	}
	auto document = ParseJsonBody(request.Label(), response);
	vector<BrevoraCatalogInfo> catalogs;
	// A 200 whose document is not an array yields an empty list, not an error.
	if (document.is_array()) {
		for (auto &element : document) {
			catalogs.push_back(ParseCatalogInfo(element));
		}
	}
	return catalogs;
}

} // namespace duckdb
