//===----------------------------------------------------------------------===//
// The wire form of POST /queries/run: its request body, the first-line row count of a
// data-changing statement, and the NDJSON stream state that splits a streamed answer
// into lines as the chunks arrive.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <optional>

namespace duckdb {

//! One statement parameter as sent to the server.
struct BrevoraQueryParameter {
	//! Empty for a positional parameter.
	string name;
	//! The federation data_type as JSON text.
	string data_type;
	string value;
	bool is_null = false;
};

struct RunStatementResult {
	int64_t affected_rows = 0;
	//! The server refused the statement with the error code the caller accepts.
	bool accepted_error = false;
};

//! Called with one trimmed, non-empty NDJSON line; false stops the transfer.
using BrevoraRowCallback = std::function<bool(const char *line, size_t length)>;

class BrevoraQueryRun {
public:
	static constexpr const char *PATH = "/queries/run";
	static constexpr const char *NDJSON = "application/x-ndjson";
	static constexpr size_t ERROR_BODY_LIMIT = 65536;
	//! The longest row line an answer may hold: past it the answer is refused instead of
	//! growing the buffer without end.
	static constexpr size_t LINE_LIMIT = size_t(256) << 20;
	static constexpr size_t STATEMENT_IN_ERROR_LIMIT = 2000;

	//! schema_id: the statement's default schema on the server, or none (sent as null).
	static nlohmann::ordered_json EncodeQueryRunBody(const string &text, int64_t catalog_id,
	                                                 std::optional<int64_t> schema_id,
	                                                 const vector<BrevoraQueryParameter> &parameters);
	static nlohmann::ordered_json EncodeQueryParameter(const BrevoraQueryParameter &parameter);
	//! Compact, raw UTF-8; invalid UTF-8 raises the JSON library's type error.
	static string Serialize(const nlohmann::ordered_json &document);
	static int64_t ReadAffectedRowCount(const nlohmann::ordered_json &value);
};

//! The longest prefix of at most limit bytes that does not end inside a UTF-8 sequence.
string Utf8Prefix(const string &text, size_t limit);

//! Trims space, tab, CR, LF, VT and FF at both ends; returns the [begin, end) offsets.
void TrimNdjsonLine(const char *data, size_t size, size_t &begin, size_t &end);

//! State shared by the header and write callbacks of one streamed /queries/run answer.
class BrevoraNdjsonStream {
public:
	explicit BrevoraNdjsonStream(const BrevoraRowCallback &row_callback);

	//! Every status line starts the stream afresh (interim answers, redirects, resends).
	bool OnHeaderLine(const std::string &line);
	bool OnChunk(const char *data, size_t size);

	int status = 0;
	string error_body;
	//! The error body went past its limit and was cut there.
	bool error_body_cut = false;
	string line_buffer;
	//! How many bytes at the front of line_buffer are known to hold no line end.
	size_t searched = 0;
	int64_t rows_delivered = 0;
	size_t line_limit = BrevoraQueryRun::LINE_LIMIT;
	bool aborted = false;
	std::exception_ptr pending;

	//! The buffer holds bytes other than white space: a last row without its line end.
	bool HasUnterminatedData() const;

private:
	const BrevoraRowCallback &row_callback;
};

} // namespace duckdb
