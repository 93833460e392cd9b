#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_record_parsers.hpp"
#include "client/brevora_redaction.hpp"
#include "client/brevora_request_pipeline.hpp"
#include "client/brevora_server_errors.hpp"

namespace duckdb {

BrevoraStagingResponse BrevoraApi::CreateStagingFiles(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                                      const string &intent, int64_t count) {
	string path = BrevoraTablePath(catalog_id, schema_id, table_id) + "/files/staging";
	BrevoraJson body = BrevoraJson::object();
	body["count"] = count;
	body["intent"] = intent;
	// Asking for upload slots changes nothing that matters, so every throttled answer may be repeated.
	BrevoraRequest request(BrevoraHttpMethod::POST, path, SerializeRequestBody(body), false);
	auto response = SendRequest(*client, request);
	if (IsRelationProtected(response)) {
		client->InvalidateTable(catalog_id, schema_id, table_id);
		BrevoraStagingResponse result;
		result.protected_by_policy = true;
		return result;
	}
	if (response.status_code != 201) {
		ThrowRequestError(request.Label(), response);
	}
	return ParseStagingBody(ParseJsonBody(request.Label(), response));
}

BrevoraCommitResult BrevoraApi::CommitTable(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                            const string &staging_id, int64_t base_snapshot_id, const string &intent,
                                            const vector<BrevoraCommitFile> &files) {
	string path = BrevoraTablePath(catalog_id, schema_id, table_id) + "/commit";
	BrevoraJson body = BrevoraJson::object();
	body["staging_id"] = staging_id;
	body["base_snapshot_id"] = base_snapshot_id;
	body["intent"] = intent;
	BrevoraJson file_list = BrevoraJson::array();
	for (auto &file : files) {
		BrevoraJson entry = BrevoraJson::object();
		entry["path"] = file.path;
		entry["size_bytes"] = file.size_bytes;
		entry["row_count"] = file.row_count;
		file_list.push_back(std::move(entry));
	}
	body["files"] = std::move(file_list);
	BrevoraRequest request(BrevoraHttpMethod::POST, path, SerializeRequestBody(body), false);
	// A 503 or a time-out may come after the commit was applied, and a second commit would
	// append the rows twice; only a 429 says that the server did not process it.
	request.retry_only_429 = true;
	auto response = SendRequest(*client, request);
	BrevoraCommitResult result;
	if (response.status_code == 200) {
		// The commit happened, or a cut answer hides whether it did: never as a plain failure.
		if (response.error.IsSet()) {
			ThrowMayHaveApplied("Brevora " + request.Label() + ": the commit's answer was cut (" +
			                    RedactSecrets(response.error.message) + ")");
		}
		try {
			result = ParseCommitBody(ParseJsonBody(request.Label(), response));
		} catch (std::exception &error) {
			ThrowMayHaveApplied(ErrorData(error).RawMessage() + " (the commit was answered, but not readably)");
		}
		result.committed = true;
		return result;
	}
	if (response.status_code == 409 && ParseServerErrorCode(response) == BrevoraServerErrors::STALE_BASE_SNAPSHOT) {
		result.stale = true;
		return result;
	}
	if (IsRelationProtected(response)) {
		client->InvalidateTable(catalog_id, schema_id, table_id);
		result.protected_by_policy = true;
		return result;
	}
	ThrowWriteRequestError(request.Label(), response);
}

} // namespace duckdb
