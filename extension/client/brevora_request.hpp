//===----------------------------------------------------------------------===//
// One request to the federation interface, as an endpoint method builds it. Copies copy the
// callback pointers too: the callbacks must outlive every copy.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "platform/brevora_http_types.hpp"

namespace duckdb {

class BrevoraRequest {
public:
	BrevoraRequest(BrevoraHttpMethod method, string path, string body, bool no_retry);

	BrevoraHttpMethod method;
	//! Below the endpoint, beginning with "/", ids already in decimal.
	string path;
	//! Sent with POST, PUT and PATCH only.
	string body;
	//! Each replaces a default header of the same name.
	BrevoraHttpHeader headers;
	//! Never repeated after 429 or 503.
	bool no_retry;
	//! Repeated after 429 only. For requests that must not be applied twice: a 503 or a
	//! time-out may come after the server acted, while a 429 means it did not process the request.
	bool retry_only_429 = false;
	const BrevoraHeaderCallback *header_callback = nullptr;
	const BrevoraWriteCallback *write_callback = nullptr;

	//! "GET /federation/policy": the method word, a blank and the path, as errors name it.
	string Label() const;
	static const char *MethodName(BrevoraHttpMethod method);
};

//! The request to send after a token change: without "If-None-Match", whose validator
//! belonged to what the old token was allowed to see.
BrevoraRequest CopyRequestForAuthRetry(const BrevoraRequest &request);

} // namespace duckdb
