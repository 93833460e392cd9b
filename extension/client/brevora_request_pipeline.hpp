//===----------------------------------------------------------------------===//
// Every call to the federation interface passes through here: bearer token and standard
// headers, TLS options, redirect and time-out rules, repetition of throttled requests, and
// the one repetition after a 401 when re-reading the secret produced a different token.
// HTTP statuses are returned, not raised; the endpoint methods interpret them.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_request.hpp"
#include "client/brevora_secret_buffer.hpp"
#include "platform/brevora_http_types.hpp"

namespace duckdb {

class BrevoraClient;

//! The endpoint with one trailing "/" removed, followed by the path.
string BuildRequestUrl(const string &endpoint, const string &path);

//! Exactly one exchange (redirects included). `token_used` receives the token that was sent.
BrevoraHttpResponse PerformRequest(BrevoraClient &client, const BrevoraRequest &request, int64_t timeout_ms,
                                   SecretBuffer &token_used);
//! The throttle loop (unless no_retry), then the 401 rule.
BrevoraHttpResponse SendWithAuthRetry(BrevoraClient &client, const BrevoraRequest &request);
//! SendWithAuthRetry; a final 401 raises the token-rejected error.
BrevoraHttpResponse SendRequest(BrevoraClient &client, const BrevoraRequest &request);
//! One exchange with the given time-out, then the 401 rule; a final 401 is returned.
BrevoraHttpResponse SendOnceWithAuthRetry(BrevoraClient &client, const BrevoraRequest &request, int64_t timeout_ms);

} // namespace duckdb
