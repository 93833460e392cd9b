/*
 * Carries out the schema, table and view calls of BrevoraApi. A method builds the path and, where
 * it sends data, a JSON body, then passes the request to a helper that fits how a failure has to
 * be reported: SendExpecting for plain requests, SendTableChange where a lost or unreadable answer
 * may hide an applied change, SendDrop for deletes. GetView reads the statuses itself, because
 * several of them are results rather than errors. The JSON that comes back is turned into records
 * by the parsers.
 */
#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_record_parsers.hpp"
#include "client/brevora_request_pipeline.hpp"
#include "client/brevora_server_errors.hpp"
#include "client/brevora_redaction.hpp"

namespace duckdb {

//! Sends the request and raises the request error unless the status is `success`.
static BrevoraJson SendExpecting(BrevoraClient &client, const BrevoraRequest &request, long success) {
	auto response = SendRequest(client, request);
	// The status must match exactly: a 200 raises where 201 is expected, although both mean
	// success in HTTP.
	if (response.status_code != success) {
		ThrowRequestError(request.Label(), response);
	}
	return ParseJsonBody(request.Label(), response);
}

//! A request that changes a table: an answer lost after sending, cut, or not readable as the
//! change's record says that the server may have applied it.
static BrevoraTableChange SendTableChange(BrevoraClient &client, const BrevoraRequest &request, long success) {
	auto response = SendRequest(client, request);
	if (response.status_code != success) {
		ThrowWriteRequestError(request.Label(), response);
	}
	// An answer can carry the expected status and still break off in the body. This is tested
	// before parsing, so that the error says the answer was cut instead of blaming its JSON.
	if (response.error.IsSet()) {
		ThrowMayHaveApplied("Brevora " + request.Label() + " failed for " + RedactSecrets(response.url) +
		                    ": the answer was cut (" + RedactSecrets(response.error.message) + ")");
	}
	// The server has already reported success here, so a parse failure concerns only the answer,
	// not the change. Letting the parser's own error through would make the change look as if it
	// had not been done.
	try {
		return ParseTableChange(ParseJsonBody(request.Label(), response));
	} catch (std::exception &error) {
		ThrowMayHaveApplied(RedactSecrets(ErrorData(error).RawMessage()) + " (the change was answered, but not readably)");
	}
}

//! A drop: true when the server dropped the object, false when it did not know it.
static bool SendDrop(BrevoraClient &client, const string &path) {
	BrevoraRequest request(BrevoraHttpMethod::DELETE, path, string(), true);
	auto response = SendRequest(client, request);
	// Both 204 and 404 are returned as results, which is how DropServerTable tells DROPPED from
	// NOT_FOUND.
	if (response.status_code == 204) {
		return true;
	}
	if (response.status_code == 404) {
		return false;
	}
	// DropServerTable passes the error raised here to MayHaveApplied to decide whether to send the
	// DELETE a second time.
	ThrowWriteRequestError(request.Label(), response);
}

// Parses the elements in the order the server sent them. A document that is not an array gives an
// empty vector, as an empty array does. An exception from parse ends the whole listing.
template <class RECORD>
static vector<RECORD> ReadListing(const BrevoraJson &document, RECORD (*parse)(const BrevoraJson &)) {
	vector<RECORD> records;
	if (document.is_array()) {
		for (auto &element : document) {
			records.push_back(parse(element));
		}
	}
	return records;
}

// Gives 0 when the object has no "id". A document that is not an object raises the JSON library's
// type error.
static int64_t ReadPlainId(const BrevoraJson &document) {
	return document.value("id", int64_t(0));
}

BrevoraRequest MakeConditionalGet(const string &path, const string &validator) {
	BrevoraRequest request(BrevoraHttpMethod::GET, path, string(), false);
	if (!validator.empty()) {
		request.headers["If-None-Match"] = validator;
	}
	return request;
}

vector<BrevoraSchemaInfo> BrevoraApi::ListSchemas(int64_t catalog_id) {
	BrevoraRequest request(BrevoraHttpMethod::GET, BrevoraCatalogPath(catalog_id) + "/schemas", string(), false);
	return ReadListing<BrevoraSchemaInfo>(SendExpecting(*client, request, 200), ParseSchemaInfo);
}

BrevoraSchemaInfo BrevoraApi::CreateSchema(int64_t catalog_id, const string &name) {
	BrevoraJson body = BrevoraJson::object();
	body["name"] = name;
	BrevoraRequest request(BrevoraHttpMethod::POST, BrevoraCatalogPath(catalog_id) + "/schemas", SerializeRequestBody(body),
	                       false);
	auto document = SendExpecting(*client, request, 201);
	BrevoraSchemaInfo info;
	info.id = ReadPlainId(document);
	// An answer without a name falls back to the requested one, so the record carries a name
	// either way.
	info.name = document.value("name", name);
	return info;
}

bool BrevoraApi::DropSchema(int64_t catalog_id, int64_t schema_id) {
	return SendDrop(*client, BrevoraSchemaPath(catalog_id, schema_id));
}

vector<BrevoraTableInfo> BrevoraApi::ListTables(int64_t catalog_id, int64_t schema_id) {
	BrevoraRequest request(BrevoraHttpMethod::GET, BrevoraSchemaPath(catalog_id, schema_id) + "/tables", string(),
	                       false);
	return ReadListing<BrevoraTableInfo>(SendExpecting(*client, request, 200), ParseTableInfo);
}

BrevoraTableChange BrevoraApi::CreateTable(int64_t catalog_id, int64_t schema_id, const string &name,
                                           const vector<BrevoraColumnInfo> &columns) {
	BrevoraJson body = BrevoraJson::object();
	body["name"] = name;
	body["columns"] = EncodeColumns(columns);
	BrevoraRequest request(BrevoraHttpMethod::POST, BrevoraSchemaPath(catalog_id, schema_id) + "/tables",
	                       SerializeRequestBody(body), false);
	return SendTableChange(*client, request, 201);
}

bool BrevoraApi::DropTable(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	return SendDrop(*client, BrevoraTablePath(catalog_id, schema_id, table_id));
}

// Puts only the requested changes into one PATCH body, so the same method serves adding, dropping
// and renaming. With drop_columns holding "a" and the other arguments empty, the body is
// {"drop_columns":["a"]}. With nothing requested, an empty object is still sent.
BrevoraTableChange BrevoraApi::AlterTable(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                          const vector<BrevoraColumnInfo> &add_columns,
                                          const vector<string> &drop_columns, const string &rename_from,
                                          const string &rename_to) {
	BrevoraJson body = BrevoraJson::object();
	if (!add_columns.empty()) {
		body["add_columns"] = EncodeColumns(add_columns);
	}
	if (!drop_columns.empty()) {
		BrevoraJson names = BrevoraJson::array();
		for (auto &column : drop_columns) {
			names.push_back(column);
		}
		body["drop_columns"] = std::move(names);
	}
	// Only rename_to decides whether a rename is sent; rename_from is ignored when rename_to is
	// empty.
	if (!rename_to.empty()) {
		BrevoraJson rename = BrevoraJson::object();
		rename["from"] = rename_from;
		rename["to"] = rename_to;
		body["rename"] = std::move(rename);
	}
	BrevoraRequest request(BrevoraHttpMethod::PATCH, BrevoraTablePath(catalog_id, schema_id, table_id),
	                       SerializeRequestBody(body), false);
	return SendTableChange(*client, request, 200);
}

BrevoraTableChange BrevoraApi::SetTableComment(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                               bool on_column, const string &column_name, bool comment_is_null,
                                               const string &comment) {
	// A null comment travels as JSON null and an empty one as "", so the two stay distinct in the
	// request.
	BrevoraJson value = comment_is_null ? BrevoraJson(nullptr) : BrevoraJson(comment);
	BrevoraJson body = BrevoraJson::object();
	// The two targets use different shapes. Comment "x" on column "a" becomes
	// {"set_column_comments":{"a":"x"}}, while the same comment on the table becomes
	// {"set_comment":{"value":"x"}}; column_name is not used in the second case.
	if (on_column) {
		BrevoraJson columns = BrevoraJson::object();
		columns[column_name] = std::move(value);
		body["set_column_comments"] = std::move(columns);
	} else {
		BrevoraJson set = BrevoraJson::object();
		set["value"] = std::move(value);
		body["set_comment"] = std::move(set);
	}
	BrevoraRequest request(BrevoraHttpMethod::PATCH, BrevoraTablePath(catalog_id, schema_id, table_id),
	                       SerializeRequestBody(body), false);
	return ParseTableChange(SendExpecting(*client, request, 200));
}

vector<BrevoraViewSummary> BrevoraApi::ListViews(int64_t catalog_id, int64_t schema_id) {
	BrevoraRequest request(BrevoraHttpMethod::GET, BrevoraSchemaPath(catalog_id, schema_id) + "/views", string(),
	                       false);
	return ReadListing<BrevoraViewSummary>(SendExpecting(*client, request, 200), ParseViewSummary);
}

// Shared by GetView, ReplaceView and DropView, so that all three address a view in the same way.
static string ViewPath(int64_t catalog_id, int64_t schema_id, int64_t view_id) {
	return BrevoraSchemaPath(catalog_id, schema_id) + "/views/" + std::to_string(view_id);
}

// Unmodified, absent and protected views each come back as a flag, with no view parsed into the
// result, so a caller must check the flags before using result.view.
BrevoraViewResponse BrevoraApi::GetView(int64_t catalog_id, int64_t schema_id, int64_t view_id,
                                        const string &validator) {
	auto request = MakeConditionalGet(ViewPath(catalog_id, schema_id, view_id), validator);
	auto response = SendRequest(*client, request);
	BrevoraViewResponse result;
	if (response.status_code == 304) {
		result.not_modified = true;
		// A 304 confirms the validator that was sent, so it is handed back as the etag for the
		// next conditional request.
		result.etag = validator;
		return result;
	}
	if (response.status_code == 404) {
		result.not_found = true;
		return result;
	}
	// Has to come before the general status check, which would raise a protected view as a request
	// error.
	if (IsRelationProtected(response)) {
		result.protected_by_policy = true;
		return result;
	}
	if (response.status_code != 200) {
		ThrowRequestError(request.Label(), response);
	}
	result.view = ParseViewInfo(ParseJsonBody(request.Label(), response));
	auto etag = response.header.find("ETag");
	// A missing ETag is not an error: the view is returned and result.etag keeps its initial
	// value.
	if (etag != response.header.end()) {
		result.etag = etag->second;
	}
	return result;
}

int64_t BrevoraApi::CreateView(int64_t catalog_id, int64_t schema_id, const string &name,
                               const vector<BrevoraColumnInfo> &columns, const string &sql) {
	BrevoraJson body = BrevoraJson::object();
	body["name"] = name;
	body["sql"] = sql;
	body["columns"] = EncodeColumns(columns);
	BrevoraRequest request(BrevoraHttpMethod::POST, BrevoraSchemaPath(catalog_id, schema_id) + "/views",
	                       SerializeRequestBody(body), false);
	// Returns the id from the answer, or 0 when the answer has none.
	return ReadPlainId(SendExpecting(*client, request, 201));
}

// The body carries no name, since the path addresses the view by id. Success is 200 here, where
// CreateView expects 201.
int64_t BrevoraApi::ReplaceView(int64_t catalog_id, int64_t schema_id, int64_t view_id,
                                const vector<BrevoraColumnInfo> &columns, const string &sql) {
	BrevoraJson body = BrevoraJson::object();
	body["sql"] = sql;
	body["columns"] = EncodeColumns(columns);
	BrevoraRequest request(BrevoraHttpMethod::PUT, ViewPath(catalog_id, schema_id, view_id), SerializeRequestBody(body),
	                       true);
	return ReadPlainId(SendExpecting(*client, request, 200));
}

// Returns false when the server answers 404, so dropping an absent view does not raise by itself.
bool BrevoraApi::DropView(int64_t catalog_id, int64_t schema_id, int64_t view_id) {
	return SendDrop(*client, ViewPath(catalog_id, schema_id, view_id));
}

} // namespace duckdb
