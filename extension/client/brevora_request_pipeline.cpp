/*
 * Turns a request into an HTTP exchange and decides when it is sent again. Two loops nest: the
 * inner one repeats throttled exchanges, the outer one allows a single further round after a 401.
 * PerformRequest reports the token it sent through `token_used`, which the outer rule compares
 * with the token read after a refresh. The public functions differ in their time-out, in whether
 * throttling is handled and in what a final 401 does.
 */
#include "client/brevora_request_pipeline.hpp"

#include "client/brevora_client.hpp"
#include "client/brevora_sent_tokens.hpp"
#include "client/brevora_server_errors.hpp"
#include "client/brevora_throttle.hpp"
#include "platform/brevora_http_session.hpp"

namespace duckdb {

string BuildRequestUrl(const string &endpoint, const string &path) {
	if (!endpoint.empty() && endpoint.back() == '/') {
		return endpoint.substr(0, endpoint.size() - 1) + path;
	}
	return endpoint + path;
}

BrevoraHttpResponse PerformRequest(BrevoraClient &client, const BrevoraRequest &request, int64_t timeout_ms,
                                   SecretBuffer &token_used) {
	if (!client.credentials) {
		throw InternalException("Attempted to dereference unique_ptr that is NULL!");
	}
	// Raises the rebind error before anything is sent when the secret was dropped or re-pointed.
	token_used = client.credentials->GetTokenBuffer();
	// Known before any answer arrives, so an answer that echoes it is redacted wherever it is quoted.
	BrevoraSentTokens::Remember(token_used.Data(), token_used.Size());

	BrevoraHttpHeader headers;
	{
		string authorization = "Bearer ";
		authorization.append(token_used.Data(), token_used.Size());
		headers["Authorization"] = std::move(authorization);
	}
	headers["Accept"] = "application/json";
	// Runs after the defaults are set, so a request can replace Authorization or Accept.
	for (auto &entry : request.headers) {
		headers[entry.first] = entry.second;
	}

	BrevoraHttpSession session;
	session.SetUrl(BuildRequestUrl(client.GetEndpoint(), request.path));
	session.SetSslOptions(client.MakeSslOptions());
	BrevoraRedirectOptions redirects;
	redirects.allow_http = client.FederationMayRedirectToHttp();
	session.SetRedirects(redirects);
	// Zero or a negative time-out selects the client default.
	session.SetTimeoutMs(timeout_ms > 0 ? timeout_ms : BrevoraClient::DEFAULT_TIMEOUT_MS);
	if (request.header_callback) {
		session.SetHeaderCallback(request.header_callback);
	}
	if (request.write_callback) {
		session.SetWriteCallback(request.write_callback);
	}
	bool has_body = request.method == BrevoraHttpMethod::POST || request.method == BrevoraHttpMethod::PUT ||
	                request.method == BrevoraHttpMethod::PATCH;
	if (has_body) {
		headers["Content-Type"] = "application/json";
		session.SetBody(request.body);
	}
	// Checked before the headers are moved into the session, while the token text can still be
	// wiped here.
	switch (request.method) {
	case BrevoraHttpMethod::GET:
	case BrevoraHttpMethod::POST:
	case BrevoraHttpMethod::PUT:
	case BrevoraHttpMethod::PATCH:
	case BrevoraHttpMethod::DELETE:
		break;
	default:
		SecretBuffer::WipeString(headers["Authorization"]);
		throw InternalException("Brevora: unknown request method");
	}
	session.SetHeaders(std::move(headers));
	return session.Perform(request.method);
}

static BrevoraHttpResponse SendFirst(BrevoraClient &client, const BrevoraRequest &request, int64_t timeout_ms,
                                     bool throttle, SecretBuffer &token_used) {
	if (!throttle) {
		return PerformRequest(client, request, timeout_ms, token_used);
	}
	// Each attempt reads the token anew and overwrites `token_used`, so after the loop it holds
	// the one sent last. The final argument allows repeats after 503 as well as 429.
	return BrevoraThrottle::PerformWithThrottleRetry(
	    [&]() { return PerformRequest(client, request, timeout_ms, token_used); }, client.throttle_sleep,
	    BrevoraThrottle::RandomJitter, !request.retry_only_429);
}

static BrevoraHttpResponse SendWithAuthRule(BrevoraClient &client, const BrevoraRequest &request, int64_t timeout_ms,
                                            bool throttle) {
	SecretBuffer token_used;
	BrevoraHttpResponse response = SendFirst(client, request, timeout_ms, throttle, token_used);
	if (response.status_code != 401) {
		return response;
	}
	client.RefreshCredentials();
	SecretBuffer current = client.credentials->GetTokenBuffer();
	// The same token would be refused again, so the first 401 goes back to the caller.
	if (current.Equals(token_used)) {
		return response;
	}
	// Cleared before the retry, which may spend time waiting; PerformRequest fetches the token
	// itself.
	current.Clear();
	BrevoraRequest retry = CopyRequestForAuthRetry(request);
	// This answer is returned whatever its status, so a second 401 starts no further round.
	// Throttling is handled from the beginning again.
	return SendFirst(client, retry, timeout_ms, throttle, token_used);
}

BrevoraHttpResponse SendWithAuthRetry(BrevoraClient &client, const BrevoraRequest &request) {
	return SendWithAuthRule(client, request, client.RequestTimeoutMs(), !request.no_retry);
}

BrevoraHttpResponse SendRequest(BrevoraClient &client, const BrevoraRequest &request) {
	BrevoraHttpResponse response = SendWithAuthRetry(client, request);
	// A 401 seen here has already been through the refresh and possible retry.
	if (response.status_code == 401) {
		ThrowTokenRejected(client);
	}
	return response;
}

BrevoraHttpResponse SendOnceWithAuthRetry(BrevoraClient &client, const BrevoraRequest &request, int64_t timeout_ms) {
	// Without the throttle loop, 429 and 503 return at once. The time-out applies to each
	// exchange, so a retry after 401 can double the total wait.
	return SendWithAuthRule(client, request, timeout_ms, false);
}

} // namespace duckdb
