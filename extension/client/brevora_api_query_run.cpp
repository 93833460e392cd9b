#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_redaction.hpp"
#include "client/brevora_request_pipeline.hpp"
#include "client/brevora_server_errors.hpp"

#include "duckdb/common/error_data.hpp"

#include <cerrno>
#include <cstdlib>

namespace duckdb {

static BrevoraRequest MakeQueryRunRequest(const string &text, int64_t catalog_id, std::optional<int64_t> schema_id,
                                          const vector<BrevoraQueryParameter> &parameters) {
	// Encoding raises the JSON library's error for invalid UTF-8, before anything is sent.
	string body =
	    BrevoraQueryRun::Serialize(BrevoraQueryRun::EncodeQueryRunBody(text, catalog_id, schema_id, parameters));
	BrevoraRequest request(BrevoraHttpMethod::POST, BrevoraQueryRun::PATH, std::move(body), true);
	request.headers["Accept"] = BrevoraQueryRun::NDJSON;
	return request;
}

[[noreturn]] static void ThrowStreamAborted(const BrevoraHttpResponse &response) {
	throw IOException(string("Brevora POST ") + BrevoraQueryRun::PATH + ": NDJSON stream aborted mid-response (" +
	                  RedactSecrets(response.error.message) + "); treating query as failed");
}

RunStatementResult BrevoraApi::RunStatement(const string &text, int64_t catalog_id, std::optional<int64_t> schema_id,
                                            const vector<BrevoraQueryParameter> &parameters,
                                            const string &accepted_error_code) {
	auto request = MakeQueryRunRequest(text, catalog_id, schema_id, parameters);
	auto response = SendRequest(*client, request);
	if (response.status_code != 200) {
		if (!accepted_error_code.empty() && response.status_code >= 400 && response.status_code <= 499 &&
		    ParseServerErrorCode(response) == accepted_error_code) {
			RunStatementResult accepted;
			accepted.accepted_error = true;
			return accepted;
		}
		ThrowRequestError(request.Label(), response);
	}
	if (response.error.IsSet()) {
		ThrowStreamAborted(response);
	}
	auto length = response.header.find("Content-Length");
	if (length != response.header.end()) {
		const char *begin = length->second.c_str();
		char *end = nullptr;
		errno = 0;
		long long declared = std::strtoll(begin, &end, 10);
		if (end != begin && errno != ERANGE && declared >= 0 &&
		    response.text.size() < static_cast<unsigned long long>(declared)) {
			throw IOException(string("Brevora POST ") + BrevoraQueryRun::PATH + ": NDJSON body truncated (" +
			                  std::to_string(response.text.size()) + " of " + std::to_string(declared) +
			                  " bytes); treating query as failed");
		}
	}
	RunStatementResult result;
	const string &body = response.text;
	size_t position = 0;
	while (position < body.size()) {
		size_t newline = body.find('\n', position);
		size_t line_end = newline == string::npos ? body.size() : newline;
		size_t begin, end;
		TrimNdjsonLine(body.data() + position, line_end - position, begin, end);
		if (end > begin) {
			auto first = BrevoraJson::parse(body.begin() + position + begin, body.begin() + position + end, nullptr,
			                                false);
			if (first.is_discarded()) {
				throw IOException(string("Brevora POST ") + BrevoraQueryRun::PATH +
				                  ": NDJSON stream truncated or malformed; treating query as failed");
			}
			result.affected_rows = BrevoraQueryRun::ReadAffectedRowCount(first);
			break;
		}
		if (newline == string::npos) {
			break;
		}
		position = newline + 1;
	}
	return result;
}

//! A row's own text can reach the message of the decoder's or a cast's error.
[[noreturn]] static void RethrowRedacted(const std::exception_ptr &pending) {
	try {
		std::rethrow_exception(pending);
	} catch (std::exception &ex) {
		ErrorData error(ex);
		auto redacted = RedactSecrets(error.RawMessage());
		if (redacted != error.RawMessage()) {
			ErrorData(error.Type(), redacted).Throw();
		}
		throw;
	}
}

int64_t BrevoraApi::StreamQuery(const string &text, int64_t catalog_id, std::optional<int64_t> schema_id,
                                const BrevoraRowCallback &row_callback,
                                const vector<BrevoraQueryParameter> &parameters) {
	auto request = MakeQueryRunRequest(text, catalog_id, schema_id, parameters);
	BrevoraNdjsonStream stream(row_callback);
	BrevoraHeaderCallback on_header = [&stream](const std::string &line) { return stream.OnHeaderLine(line); };
	BrevoraWriteCallback on_chunk = [&stream](const char *data, size_t size) { return stream.OnChunk(data, size); };
	request.header_callback = &on_header;
	request.write_callback = &on_chunk;

	auto response = SendRequest(*client, request);
	if (stream.pending) {
		RethrowRedacted(stream.pending);
	}
	if (response.status_code != 200) {
		string detail =
		    stream.error_body + "; statement: " + Utf8Prefix(text, BrevoraQueryRun::STATEMENT_IN_ERROR_LIMIT);
		ThrowRequestErrorWithDetail(request.Label(), response, detail);
	}
	if (!stream.aborted) {
		if (response.error.IsSet()) {
			ThrowStreamAborted(response);
		}
		if (stream.HasUnterminatedData()) {
			throw IOException(string("Brevora POST ") + BrevoraQueryRun::PATH +
			                  ": NDJSON stream ended mid-row; treating query as failed");
		}
	}
	return stream.rows_delivered;
}

} // namespace duckdb
