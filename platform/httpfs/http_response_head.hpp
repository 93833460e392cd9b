// The status line and headers of one HTTP answer, gathered line by line as libcurl hands them
// over. Kept free of the engine and of libcurl so that it can be tested on its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace duckdb {

class HttpResponseHead {
public:
	//! Feeds one raw header line (with or without its line end). A status line starts a new
	//! answer: after a redirect or an interim 100 Continue only the last answer's headers count.
	void AddLine(const std::string &line);

	//! The value of a header, by case-insensitive name; empty when absent.
	std::string Header(const std::string &name) const;
	bool HasHeader(const std::string &name) const;

	//! "HTTP 403 Forbidden": the status code with the server's reason phrase, or the standard
	//! phrase when the server sent none (HTTP/2 has no reason phrase).
	std::string StatusText() const;

	//! The complete length from a "Content-Range: bytes a-b/total" header; -1 when absent,
	//! malformed or given as "*".
	int64_t ContentRangeTotal() const;
	//! The first byte position of a "Content-Range: bytes a-b/total" header; -1 when absent or malformed.
	int64_t ContentRangeStart() const;
	//! The Content-Length header as a number; -1 when absent or malformed.
	int64_t ContentLength() const;

	static std::string StandardReason(int status);

public:
	int status = 0;
	std::string reason;
	//! Header names in lower case; a repeated header keeps its last value.
	std::map<std::string, std::string> headers;
};

} // namespace duckdb
