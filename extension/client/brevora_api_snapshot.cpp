/*
 * Reads a table's current snapshot and obtains signed URLs for its data files. The snapshot call
 * reports unchanged, missing and policy-protected tables as flags on its result, while signing
 * works through the paths in batches and throws when the table is protected. In both, a protected
 * answer also erases the table from the client's scan caches.
 */
#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_record_parsers.hpp"
#include "client/brevora_request_pipeline.hpp"
#include "client/brevora_server_errors.hpp"
#include "duckdb/main/client_context.hpp"

namespace duckdb {

// At most one of the three flags is set, and then snapshot and etag keep their defaults, so a
// caller must test the flags before using either.
BrevoraSnapshotResponse BrevoraApi::GetTableSnapshot(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                                     const string &validator) {
	string path = BrevoraTablePath(catalog_id, schema_id, table_id) + "/snapshot";
	auto request = MakeConditionalGet(path, validator);
	auto response = SendRequest(*client, request);
	BrevoraSnapshotResponse result;
	if (response.status_code == 304) {
		result.not_modified = true;
		return result;
	}
	if (response.status_code == 404) {
		result.not_found = true;
		return result;
	}
	if (IsRelationProtected(response)) {
		// The cached entries date from before the refusal. Left in place, they could let a later
		// scan go on reading the files directly.
		client->InvalidateTable(catalog_id, schema_id, table_id);
		result.protected_by_policy = true;
		return result;
	}
	if (response.status_code != 200) {
		ThrowRequestError(request.Label(), response);
	}
	result.snapshot = ParseTableSnapshot(ParseJsonBody(request.Label(), response), path);
	auto etag = response.header.find("ETag");
	// Without an ETag header, the version tag inside the document serves as the validator for the
	// next call.
	result.etag = etag != response.header.end() ? etag->second : result.snapshot.catalog_version_etag;
	return result;
}

// Five paths with a batch limit of 2 go out as 2, 2 and 1, and the URLs are gathered in the order
// of the answers. Any failure throws, so a partial list is never returned.
vector<BrevoraSignedUrl> BrevoraApi::SignFiles(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                               int64_t snapshot_id, const vector<string> &paths, int64_t batch_limit,
                                               optional_ptr<ClientContext> context) {
	vector<BrevoraSignedUrl> signed_urls;
	if (paths.empty()) {
		return signed_urls;
	}
	if (paths.size() > static_cast<size_t>(MAX_SIGN_PATHS)) {
		throw InvalidInputException("Brevora /sign-files: this scan needs " + std::to_string(paths.size()) +
		                            " files signed, over the " + std::to_string(MAX_SIGN_PATHS) +
		                            "-file cap; add a filter so file pruning keeps fewer files");
	}
	string path = BrevoraTablePath(catalog_id, schema_id, table_id) + "/sign-files";
	string label = "POST " + path;
	signed_urls.reserve(paths.size());
	// Zero selects the default. A negative limit becomes a huge unsigned number, which the cap
	// below brings down to MAX_SIGN_PATHS.
	uint64_t limit = batch_limit == 0 ? static_cast<uint64_t>(DEFAULT_SIGN_BATCH) : static_cast<uint64_t>(batch_limit);
	if (limit > static_cast<uint64_t>(MAX_SIGN_PATHS)) {
		limit = MAX_SIGN_PATHS;
	}
	size_t position = 0;
	while (position < paths.size()) {
		// Cancellation is noticed here between requests, including those repeated with a smaller
		// batch.
		if (context && context->interrupted) {
			throw InterruptException();
		}
		size_t count = std::min<size_t>(limit, paths.size() - position);
		BrevoraJson body = BrevoraJson::object();
		body["snapshot_id"] = snapshot_id;
		BrevoraJson batch = BrevoraJson::array();
		for (size_t i = position; i < position + count; i++) {
			batch.push_back(paths[i]);
		}
		body["paths"] = std::move(batch);
		BrevoraRequest request(BrevoraHttpMethod::POST, path, SerializeRequestBody(body), false);
		auto response = SendRequest(*client, request);
		if (response.status_code == 200) {
			auto document = ParseJsonBody(label, response);
			if (document.is_object()) {
				auto urls = document.find("urls");
				if (urls != document.end() && urls->is_array()) {
					for (auto &element : *urls) {
						signed_urls.push_back(ParseSignedUrl(element));
					}
				}
			}
			// Only a 200 moves position, so a batch refused for its size starts again from the
			// same path.
			position += count;
			continue;
		}
		// A batch of one cannot be split, so its refusal falls through to the errors below instead
		// of looping.
		if (response.status_code == 400 && count > 1 &&
		    ParseServerErrorCode(response) == BrevoraServerErrors::SIGN_FILES_BATCH_TOO_LARGE) {
			int64_t server_max = ParseServerErrorContext(response);
			// For a batch of 8, a server maximum of 5 gives 5, while 0 or 8 gives half, 4. The new
			// limit is below count and at least 1, so the retries come to an end, and it stays in
			// force for the remaining batches.
			limit = (server_max > 0 && static_cast<uint64_t>(server_max) < count) ? static_cast<uint64_t>(server_max)
			                                                                       : count / 2;
			continue;
		}
		if (IsRelationProtected(response)) {
			client->InvalidateTable(catalog_id, schema_id, table_id);
			throw InvalidInputException(
			    string("Brevora refused to sign this table's files for your active role (") +
			        BrevoraServerErrors::RELATION_PROTECTED_BY_POLICY +
			        "): a row-level policy applies, and either it now protects the table or the table's current "
			        "snapshot moved after this statement was planned. The statement was stopped. Re-run it: it reads "
			        "the table's current state, through the server if the table is protected.",
			    MakeRebindExtraInfo());
		}
		ThrowRequestError(label, response);
	}
	return signed_urls;
}

} // namespace duckdb
