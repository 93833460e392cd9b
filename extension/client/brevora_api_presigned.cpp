/*
 * Moves whole objects between memory and object storage through presigned URLs. Download and
 * upload both check the URL, then make a single exchange on a session of its own, and raise an
 * error for an unexpected status.
 */
#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_redaction.hpp"
#include "client/brevora_server_errors.hpp"
#include "platform/brevora_http_session.hpp"

namespace duckdb {

// Object storage gets no token and no repetition: the URL itself is the credential, and an
// expired or throttled transfer is the caller's to handle.
static BrevoraHttpResponse PresignedExchange(BrevoraClient &client, const string &url, BrevoraHttpMethod method,
                                             BrevoraHttpHeader headers, const string *content) {
	BrevoraHttpSession session;
	session.SetUrl(url);
	session.SetHeaders(std::move(headers));
	session.SetSslOptions(client.MakeSslOptions());
	BrevoraRedirectOptions redirects;
	redirects.allow_http = client.StorageMayRedirectToHttp();
	session.SetRedirects(redirects);
	session.SetTimeoutMs(client.RequestTimeoutMs());
	// Null means that no body is set, as for a download. An empty string is still a body, so an
	// empty upload goes through SetBody.
	if (content) {
		session.SetBody(*content);
	}
	return session.Perform(method);
}

string BrevoraApi::DownloadPresignedUrl(const string &url) {
	// Checked before a session exists, so a refused URL sends nothing.
	RequireHttpsUrl(url, "presigned URL", client->insecure);
	BrevoraHttpHeader headers;
	headers["Accept"] = "*/*";
	auto response = PresignedExchange(*client, url, BrevoraHttpMethod::GET, std::move(headers), nullptr);
	if (response.status_code != 200) {
		// A fixed label takes the place of the URL, whose query string carries the signature and
		// must not reach an error message.
		ThrowRequestError("GET <presigned-url>", response);
	}
	return std::move(response.text);
}

void BrevoraApi::UploadPresignedUrl(const string &url, const string &content) {
	RequireHttpsUrl(url, "staging PUT URL", client->insecure);
	BrevoraHttpHeader headers;
	headers["Content-Type"] = "application/vnd.apache.parquet";
	auto response = PresignedExchange(*client, url, BrevoraHttpMethod::PUT, std::move(headers), &content);
	// A finished PUT may be answered with 200, 201 or 204, so all three count as stored.
	if (response.status_code != 200 && response.status_code != 201 && response.status_code != 204) {
		ThrowRequestError("PUT <presigned-url>", response);
	}
}

} // namespace duckdb
