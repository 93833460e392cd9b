//===----------------------------------------------------------------------===//
// Plain values exchanged with the HTTP session: headers, TLS options, answers.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace duckdb {

//! Header names compare without regard to ASCII case, as HTTP requires.
struct CaseInsensitiveLess {
	bool operator()(const std::string &a, const std::string &b) const;
};

using BrevoraHttpHeader = std::map<std::string, std::string, CaseInsensitiveLess>;

enum class BrevoraHttpMethod : uint8_t { GET = 0, POST = 1, PUT = 2, PATCH = 3, DELETE = 4 };

struct BrevoraSslOptions {
	bool verify_peer = true;
	bool verify_host = true;
	bool verify_status = false;
	//! PEM bundle of trusted roots; empty leaves the library's default trust store.
	std::string ca_file;
};

struct BrevoraRedirectOptions {
	bool follow = true;
	long max_redirects = 3;
	//! Whether a redirect may lead to a plain-http URL; https is always allowed.
	bool allow_http = false;
};

//! What went wrong below HTTP: no connection, TLS, time-out, aborted transfer.
struct BrevoraHttpError {
	int code = 0;
	std::string message;
	//! The request (or part of it) left this machine before the failure, so a server may have
	//! acted on it; false for failures that stop a request before it goes out (connect, TLS).
	bool request_sent = false;
	bool IsSet() const {
		return code != 0;
	}
};

struct BrevoraHttpResponse {
	//! 0 when no HTTP status line was received.
	long status_code = 0;
	std::string text;
	BrevoraHttpHeader header;
	//! URL of the final exchange, after redirects.
	std::string url;
	BrevoraHttpError error;
};

//! Called with each raw header line as received (status lines included, with their CRLF).
//! Returning false stops the transfer.
using BrevoraHeaderCallback = std::function<bool(const std::string &line)>;
//! Called with each chunk of the body. Returning false stops the transfer.
using BrevoraWriteCallback = std::function<bool(const char *data, size_t size)>;

} // namespace duckdb
