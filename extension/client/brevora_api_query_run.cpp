/*
 * Posts statements to the query-run endpoint and reads the NDJSON answer in one of two ways.
 * RunStatement buffers the whole answer and takes the affected-row count from it, while
 * StreamQuery feeds each chunk to a BrevoraNdjsonStream that serves the row callback. For
 * statements that change data, both keep a plain failure apart from an answer lost after the
 * statement may have run, because repeating the latter could apply the change twice.
 */
#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_redaction.hpp"
#include "client/brevora_request_pipeline.hpp"
#include "client/brevora_sent_tokens.hpp"
#include "client/brevora_server_errors.hpp"

#include "duckdb/common/error_data.hpp"

#include <cerrno>
#include <cstdlib>

namespace duckdb {

// Shared by both ways of reading. StreamQuery adds its callbacks afterwards; RunStatement sets
// none and finds the answer in response.text.
static BrevoraRequest MakeQueryRunRequest(const string &text, int64_t catalog_id, std::optional<int64_t> schema_id,
                                          const vector<BrevoraQueryParameter> &parameters) {
	// Encoding raises the JSON library's error for invalid UTF-8, before anything is sent.
	string body =
	    BrevoraQueryRun::Serialize(BrevoraQueryRun::EncodeQueryRunBody(text, catalog_id, schema_id, parameters));
	BrevoraRequest request(BrevoraHttpMethod::POST, BrevoraQueryRun::PATH, std::move(body), true);
	request.headers["Accept"] = BrevoraQueryRun::NDJSON;
	return request;
}

// A read whose answer broke off is simply failed; a write's error says instead that it may have run.
static const char *FailedNote(bool changes_data) {
	return changes_data ? "" : "; treating query as failed";
}

[[noreturn]] static void ThrowStreamAborted(const BrevoraHttpResponse &response, bool changes_data) {
	throw IOException(string("Brevora POST ") + BrevoraQueryRun::PATH + ": NDJSON stream aborted mid-response (" +
	                  RedactSecrets(response.error.message) + ")" + FailedNote(changes_data));
}

RunStatementResult BrevoraApi::RunStatement(const string &text, int64_t catalog_id, std::optional<int64_t> schema_id,
                                            const vector<BrevoraQueryParameter> &parameters,
                                            const string &accepted_error_code) {
	auto request = MakeQueryRunRequest(text, catalog_id, schema_id, parameters);
	auto response = SendRequest(*client, request);
	if (response.status_code != 200) {
		// Lets a caller treat one known refusal as an outcome. A 409 carrying the accepted code
		// returns with accepted_error set, but a 500 with the same code still throws, and an empty
		// code accepts nothing.
		if (!accepted_error_code.empty() && response.status_code >= 400 && response.status_code <= 499 &&
		    ParseServerErrorCode(response) == accepted_error_code) {
			RunStatementResult accepted;
			accepted.accepted_error = true;
			return accepted;
		}
		ThrowWriteRequestError(request.Label(), response);
	}
	// Every statement sent here changes data, and a 200 means the server ran it: an answer
	// cut or garbled after that must not read as a plain failure.
	try {
		return ReadAffectedRows(response);
	} catch (std::exception &error) {
		ThrowMayHaveApplied(ErrorData(error).RawMessage() + " (the statement was accepted, but its answer was lost)");
	}
}

// Checks for a broken transfer first, then for a short body, and only then parses, so a cut answer
// is reported as cut and not as bad JSON. Only the first line with content is read.
RunStatementResult BrevoraApi::ReadAffectedRows(const BrevoraHttpResponse &response) {
	if (response.error.IsSet()) {
		ThrowStreamAborted(response, true);
	}
	auto length = response.header.find("Content-Length");
	if (length != response.header.end()) {
		const char *begin = length->second.c_str();
		char *end = nullptr;
		// strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
		// otherwise discard a good header.
		errno = 0;
		long long declared = std::strtoll(begin, &end, 10);
		// With 120 bytes declared and 80 received, this throws "80 of 120 bytes". A header that is
		// not a number, is negative or is out of range proves nothing and is passed over, as is a
		// body longer than declared.
		if (end != begin && errno != ERANGE && declared >= 0 &&
		    response.text.size() < static_cast<unsigned long long>(declared)) {
			throw IOException(string("Brevora POST ") + BrevoraQueryRun::PATH + ": NDJSON body truncated (" +
			                  std::to_string(response.text.size()) + " of " + std::to_string(declared) +
			                  " bytes)");
		}
	}
	RunStatementResult result;
	const string &body = response.text;
	size_t position = 0;
	while (position < body.size()) {
		size_t newline = body.find('\n', position);
		// The last line may lack its newline, in which case it runs to the end of the body.
		size_t line_end = newline == string::npos ? body.size() : newline;
		size_t begin, end;
		// begin and end count from position, not from the start of the body, so both are added to
		// it below. For a body that starts with an empty line, the first pass finds nothing,
		// position becomes 1, and the second pass parses the next line.
		TrimNdjsonLine(body.data() + position, line_end - position, begin, end);
		if (end > begin) {
			auto first = BrevoraJson::parse(body.begin() + position + begin, body.begin() + position + end, nullptr,
			                                false);
			// The parser was told not to throw, so bad JSON shows up as a discarded value.
			if (first.is_discarded()) {
				throw IOException(string("Brevora POST ") + BrevoraQueryRun::PATH +
				                  ": NDJSON stream truncated or malformed");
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
		// When redaction changes nothing, the original exception goes on with its own class and
		// extra data. Otherwise a new one of the same error type carries the cleaned text.
		if (redacted != error.RawMessage()) {
			ErrorData(error.Type(), redacted).Throw();
		}
		throw;
	}
}

int64_t BrevoraApi::StreamQuery(const string &text, int64_t catalog_id, std::optional<int64_t> schema_id,
                                const BrevoraRowCallback &row_callback,
                                const vector<BrevoraQueryParameter> &parameters, bool changes_data) {
	auto request = MakeQueryRunRequest(text, catalog_id, schema_id, parameters);
	BrevoraNdjsonStream stream(row_callback);
	// The request stores pointers to these local callbacks, and the callbacks hold a reference to
	// stream, so all three must stay alive until SendRequest returns.
	BrevoraHeaderCallback on_header = [&stream](const std::string &line) { return stream.OnHeaderLine(line); };
	BrevoraWriteCallback on_chunk = [&stream](const char *data, size_t size) { return stream.OnChunk(data, size); };
	request.header_callback = &on_header;
	request.write_callback = &on_chunk;

	auto response = SendRequest(*client, request);
	// An exception kept during the transfer is raised ahead of the status and transport checks, so
	// it takes precedence over whatever they would report.
	if (stream.pending) {
		RethrowRedacted(stream.pending);
	}
	// A statement that changes data and whose answer was lost after it went out may have run.
	bool lost = changes_data && (AnswerLostAfterSending(response) || (response.status_code == 200 && !stream.aborted));
	// For a write, a 200 that was not aborted already counts as lost, but that matters only if
	// something below throws; a complete answer passes through untouched. For other statuses the
	// verdict rests on AnswerLostAfterSending.
	try {
		if (response.status_code != 200) {
			// The body went to the write callback, so the server's error text is taken from the
			// stream and not from the response.
			string detail =
			    BrevoraSentTokens::Redact(stream.error_body, stream.error_body_cut) + "; statement: " +
			    Utf8Prefix(text, BrevoraQueryRun::STATEMENT_IN_ERROR_LIMIT);
			ThrowRequestErrorWithDetail(request.Label(), response, detail);
		}
		// An aborted stream is not expected to be complete, so both checks are skipped and the
		// rows delivered so far are returned.
		if (!stream.aborted) {
			if (response.error.IsSet()) {
				ThrowStreamAborted(response, changes_data);
			}
			if (stream.HasUnterminatedData()) {
				throw IOException(string("Brevora POST ") + BrevoraQueryRun::PATH + ": NDJSON stream ended mid-row" +
				                  FailedNote(changes_data));
			}
		}
	} catch (IOException &error) {
		if (!lost) {
			throw;
		}
		ThrowMayHaveApplied(ErrorData(error).RawMessage() + " (the request was sent, but its answer was lost)");
	}
	return stream.rows_delivered;
}

} // namespace duckdb
