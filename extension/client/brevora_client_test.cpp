/*
 * Exercises the client's ids, endpoint and token comparison, time-outs, cache invalidation and
 * redirect rules. The redirect tests run real transfers against local plain and TLS servers whose
 * handlers reveal in the body whether an Authorization header arrived. One string comparison can
 * thus show both where a request ended up and whether the token went with it.
 */
#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_request_pipeline.hpp"
#include "test/brevora_local_server.hpp"
#include "test/brevora_test_client.hpp"

using namespace duckdb;

namespace {

// Names for the server constructor's bool argument, so the tests read clearly.
constexpr bool PLAIN = false;
constexpr bool TLS = true;

//! Answers with the Authorization header it received, or "-".
void InstallWhoAmI(httplib::Server &server) {
	server.Get("/federation/policy", [](const httplib::Request &request, httplib::Response &response) {
		response.set_content(request.has_header("Authorization") ? request.get_header_value("Authorization") : "-",
		                     "text/plain");
	});
}

void InstallRedirect(httplib::Server &server, const std::string &path, const std::string &target) {
	// The target is captured by value, since the handler runs long after this function has
	// returned.
	server.Get(path, [target](const httplib::Request &, httplib::Response &response) {
		response.set_redirect(target, 302);
	});
}

// Joins status, transport failure and body in one string, such as "200 -" for a request that
// arrived without a token, or a text starting with "302 error " for a redirect that was not
// followed.
std::string Status(BrevoraClient &client, const std::string &path) {
	BrevoraRequest request(BrevoraHttpMethod::GET, path, "", true);
	auto response = SendWithAuthRetry(client, request);
	return std::to_string(response.status_code) + (response.error.IsSet() ? " error" : "") + " " + response.text;
}

} // namespace

TEST(BrevoraClient, IdsEndpointsAndTokens) {
	DuckDB db(nullptr);
	BrevoraTestClientOptions options;
	options.token = "tok-client-ids-31a";
	auto first = MakeTestClient(*db.instance, options);
	auto second = MakeTestClient(*db.instance, options);
	// Holds only while nothing else creates a client in between, because the counter is shared by
	// the whole process.
	EXPECT_EQ(second->client_id, first->client_id + 1);
	// Destroying the first client shows that its id is not handed out again: the third still gets
	// the next number.
	first.reset();
	auto third = MakeTestClient(*db.instance, options);
	EXPECT_EQ(third->client_id, second->client_id + 1);

	EXPECT_TRUE(second->SameEndpointAndToken(*second));
	// A trailing slash does not make it a different server, since endpoints are compared by
	// identity and not as text.
	options.endpoint = "https://127.0.0.1:1/";
	auto slashed = MakeTestClient(*db.instance, options);
	EXPECT_TRUE(second->SameEndpointAndToken(*slashed));
	options.token = "tok-client-ids-other";
	auto other_token = MakeTestClient(*db.instance, options);
	EXPECT_FALSE(second->SameEndpointAndToken(*other_token));
	// The first token is put back so that only the port differs, and the mismatch below can come
	// from the endpoint alone.
	options.token = "tok-client-ids-31a";
	options.endpoint = "https://127.0.0.1:2";
	auto other_host = MakeTestClient(*db.instance, options);
	EXPECT_FALSE(second->SameEndpointAndToken(*other_host));
	EXPECT_EQ(other_host->GetEndpoint(), "https://127.0.0.1:2");
	// A new client has no known identity until one is set or a refresh probes it.
	EXPECT_EQ(other_host->GetIdentity().status, BrevoraIdentityStatus::UNKNOWN);
}

TEST(BrevoraClient, TimeoutsNeverMeanNoLimit) {
	DuckDB db(nullptr);
	// Each row gives the configured value, then the expected limit for ordinary requests, then the
	// one for the side channel. 4999 and 5000 sit at the edge of the short limit, while 0 and -5
	// must fall back to the defaults.
	struct Case {
		int32_t timeout_ms;
		int64_t request;
		int64_t side_channel;
	} cases[] = {
	    {300000, 300000, 5000}, {2000, 2000, 2000}, {1200, 1200, 1200}, {4999, 4999, 4999},
	    {5000, 5000, 5000},     {0, 300000, 5000},  {-5, 300000, 5000},
	};
	for (auto &c : cases) {
		BrevoraTestClientOptions options;
		options.timeout_ms = c.timeout_ms;
		auto client = MakeTestClient(*db.instance, options);
		EXPECT_EQ(client->RequestTimeoutMs(), c.request) << c.timeout_ms;
		EXPECT_EQ(client->ShortTimeoutMs(), c.side_channel) << c.timeout_ms;
	}
}

TEST(BrevoraClient, InvalidateTableErasesFromAllThreeCaches) {
	DuckDB db(nullptr);
	auto client = MakeTestClient(*db.instance, BrevoraTestClientOptions());
	client->listing_cache->Put(1, 2, 3, BrevoraTableSnapshot(), "e");
	// A neighbour in the same schema, differing only in its table id, must survive the
	// invalidation. That is why the listing cache is expected to keep one entry.
	client->listing_cache->Put(1, 2, 4, BrevoraTableSnapshot(), "e");
	client->manifest_cache->Put(1, 2, 3, 1, make_shared_ptr<BrevoraDecodedManifest>());
	BrevoraSignedUrl url;
	url.path = "p";
	url.url = "https://x/p";
	// An expiry one hour ahead keeps the URL usable, so the empty cache below is due to the
	// invalidation and not to age.
	url.url_expires_at_unix = BrevoraNowSeconds() + 3600;
	client->signed_url_cache->Store(1, 2, 3, 1, {url});
	client->InvalidateTable(1, 2, 3);
	EXPECT_EQ(client->listing_cache->Size(), 1u);
	EXPECT_EQ(client->manifest_cache->Size(), 0u);
	EXPECT_EQ(client->signed_url_cache->Size(), 0u);
	// Two puts and one invalidation leave the generation at 1.
	EXPECT_EQ(client->listing_cache->Generation(), 1u);

	// With one cache gone, the call must raise an internal error instead of dereferencing null.
	client->signed_url_cache.reset();
	EXPECT_THROW(client->InvalidateTable(1, 2, 3), InternalException);
}

TEST(BrevoraClient, FederationRedirectsStayOnHttpsUnlessTheEndpointIsHttp) {
	DuckDB db(nullptr);
	BrevoraLocalServer plain(PLAIN);
	InstallWhoAmI(*plain);
	BrevoraLocalServer tls(TLS);
	InstallWhoAmI(*tls);
	// The three redirects cover https to http, https to another host name on the same server, and
	// http to http.
	InstallRedirect(*tls, "/to-http", plain.Url("/federation/policy"));
	InstallRedirect(*tls, "/to-other-host", tls.Url("/federation/policy", "localhost"));
	InstallRedirect(*plain, "/to-http", plain.Url("/federation/policy"));

	BrevoraTestClientOptions secure;
	secure.endpoint = tls.Url();
	secure.ca_bundle = BrevoraLocalServer::CaBundle();
	secure.token = "tok-redirect-9d1";
	auto https_client = MakeTestClient(*db.instance, secure);
	// The baseline without a redirect: the token reaches the server, so a "-" later on means that
	// it was dropped along the way.
	EXPECT_EQ(Status(*https_client, "/federation/policy"), "200 Bearer tok-redirect-9d1");
	// An https endpoint never follows a redirect to plain http, even with verification off.
	EXPECT_EQ(Status(*https_client, "/to-http").substr(0, 10), "302 error ");
	// Changes only the options for the next client. The one built above keeps verification on, and
	// is used again below for the other-host case.
	secure.insecure = true;
	auto insecure_https = MakeTestClient(*db.instance, secure);
	EXPECT_EQ(Status(*insecure_https, "/to-http").substr(0, 10), "302 error ");
	// The token is not carried to another host.
	EXPECT_EQ(Status(*https_client, "/to-other-host"), "200 -");

	BrevoraTestClientOptions local;
	// Here the redirect starts and ends on the same plain server, so it is followed and the token
	// is kept.
	local.endpoint = plain.Url();
	local.insecure = true;
	local.token = "tok-redirect-9d1";
	auto http_client = MakeTestClient(*db.instance, local);
	EXPECT_EQ(Status(*http_client, "/to-http"), "200 Bearer tok-redirect-9d1");
}

TEST(BrevoraClient, ObjectStorageRedirectsToHttpOnlyWhenInsecure) {
	DuckDB db(nullptr);
	BrevoraLocalServer plain(PLAIN);
	(*plain).Get("/object", [](const httplib::Request &request, httplib::Response &response) {
		// The body tells whether a token arrived, so the final comparison also proves that storage
		// receives none.
		response.set_content(request.has_header("Authorization") ? "with token" : "object bytes",
		                     "application/octet-stream");
	});
	BrevoraLocalServer tls(TLS);
	InstallRedirect(*tls, "/signed", plain.Url("/object"));

	BrevoraTestClientOptions options;
	options.endpoint = tls.Url();
	options.ca_bundle = BrevoraLocalServer::CaBundle();
	options.token = "tok-storage-redirect-2c";
	auto secure = MakeTestClient(*db.instance, options);
	// Stays empty if the download does not throw, and the prefix check below then fails.
	string message;
	try {
		BrevoraApi(*secure).DownloadPresignedUrl(tls.Url("/signed?X-Amz-Signature=sig-abc"));
	} catch (IOException &ex) {
		message = ErrorData(ex).RawMessage();
	}
	// Searching backwards from position 0 can match only at the start, so this is a prefix test.
	EXPECT_EQ(message.rfind("Brevora GET <presigned-url> failed for ", 0), 0u) << message;
	// The signature in the URL acts as the credential, so it must not show up in the error text.
	EXPECT_EQ(message.find("sig-abc"), string::npos) << message;

	// The same redirect is now followed to plain http, which shows that the insecure setting alone
	// made the difference.
	options.insecure = true;
	auto insecure = MakeTestClient(*db.instance, options);
	EXPECT_EQ(BrevoraApi(*insecure).DownloadPresignedUrl(tls.Url("/signed?X-Amz-Signature=sig-abc")), "object bytes");
}
