//===----------------------------------------------------------------------===//
// One HTTP exchange over libcurl: configured once, performed once, on the calling thread.
// TLS, redirects, time-outs, proxies and header parsing are libcurl's; this layer only
// maps our options onto it and collects the answer. The CA store a connection verifies
// against is the process's shared one for its CA file, not parsed again per exchange.
//===----------------------------------------------------------------------===//
#pragma once

#include "platform/brevora_http_types.hpp"

namespace duckdb {

class BrevoraHttpSession {
public:
	BrevoraHttpSession();
	~BrevoraHttpSession();
	BrevoraHttpSession(const BrevoraHttpSession &) = delete;
	BrevoraHttpSession &operator=(const BrevoraHttpSession &) = delete;

	void SetUrl(std::string url);
	void SetHeaders(BrevoraHttpHeader headers);
	void SetBody(std::string body);
	void SetSslOptions(BrevoraSslOptions options);
	void SetRedirects(BrevoraRedirectOptions options);
	//! Whole-transfer limit in milliseconds; must be positive.
	void SetTimeoutMs(int64_t timeout_ms);
	void SetHeaderCallback(const BrevoraHeaderCallback *callback);
	void SetWriteCallback(const BrevoraWriteCallback *callback);

	//! Performs the exchange. The body is sent for POST, PUT and PATCH only.
	BrevoraHttpResponse Perform(BrevoraHttpMethod method);

	BrevoraHttpResponse Get() {
		return Perform(BrevoraHttpMethod::GET);
	}
	BrevoraHttpResponse Post() {
		return Perform(BrevoraHttpMethod::POST);
	}
	BrevoraHttpResponse Put() {
		return Perform(BrevoraHttpMethod::PUT);
	}
	BrevoraHttpResponse Patch() {
		return Perform(BrevoraHttpMethod::PATCH);
	}
	BrevoraHttpResponse Delete() {
		return Perform(BrevoraHttpMethod::DELETE);
	}

private:
	std::string url;
	BrevoraHttpHeader headers;
	std::string body;
	BrevoraSslOptions ssl;
	BrevoraRedirectOptions redirects;
	int64_t timeout_ms = 300000;
	const BrevoraHeaderCallback *header_callback = nullptr;
	const BrevoraWriteCallback *write_callback = nullptr;
	bool performed = false;
};

} // namespace duckdb
