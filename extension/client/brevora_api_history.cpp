/*
 * Records a statement in the server's query history with two POSTs, one when it starts and one
 * when it ends. The start call returns the server's query_id, and the finish call needs that id to
 * build its path, so a start that failed leaves nothing to finish. Each raises an error for a
 * status other than the one it expects.
 */
#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_request_pipeline.hpp"
#include "client/brevora_server_errors.hpp"

namespace duckdb {

// History is a side channel: one short attempt, bounded bodies, invalid UTF-8 replaced rather
// than refused, and every failure raised for the caller to drop.

int64_t BrevoraApi::StartQuery(int64_t catalog_id, const string &text) {
	string path = BrevoraCatalogPath(catalog_id) + "/queries";
	BrevoraJson body = BrevoraJson::object();
	body["text"] = Utf8Prefix(text, HISTORY_TEXT_LIMIT);
	BrevoraRequest request(BrevoraHttpMethod::POST, path, SerializeRequestBody(body, true), false);
	auto response = SendOnceWithAuthRetry(*client, request, client->ShortTimeoutMs());
	if (response.status_code != 201) {
		ThrowRequestError(request.Label(), response);
	}
	auto document = ParseJsonBody(request.Label(), response);
	if (document.is_object()) {
		auto query_id = document.find("query_id");
		if (query_id != document.end() && query_id->is_number_integer()) {
			// JSON integers arrive signed or unsigned: 42 is held as unsigned and takes the first
			// branch, -1 the second. A fraction or a quoted number fails the integer test and ends
			// in the error below.
			return query_id->is_number_unsigned() ? static_cast<int64_t>(query_id->get<uint64_t>())
			                                      : query_id->get<int64_t>();
		}
	}
	throw IOException("Brevora POST " + path + ": response carries no integer query_id");
}

void BrevoraApi::FinishQuery(int64_t catalog_id, int64_t query_id, bool success, int64_t duration_ms,
                             const string &message) {
	string path = BrevoraCatalogPath(catalog_id) + "/queries/" + std::to_string(query_id) + "/finish";
	BrevoraJson body = BrevoraJson::object();
	body["status"] = success ? "success" : "error";
	// Held to the range of a signed 32-bit integer: -5 is sent as 0, and 3000000000 as 2147483647.
	body["duration_ms"] = duration_ms < 0 ? 0 : (duration_ms > 2147483647 ? 2147483647 : duration_ms);
	// Without a message the field is left out of the body, not sent as an empty string.
	if (!message.empty()) {
		body["message"] = Utf8Prefix(message, HISTORY_MESSAGE_LIMIT);
	}
	BrevoraRequest request(BrevoraHttpMethod::POST, path, SerializeRequestBody(body, true), false);
	auto response = SendOnceWithAuthRetry(*client, request, client->ShortTimeoutMs());
	if (response.status_code != 204) {
		ThrowRequestError(request.Label(), response);
	}
}

} // namespace duckdb
