/*
 * Checks what the client puts on the wire and how it reacts to throttling, refused tokens,
 * timeouts and TLS settings. Each server test sets up the answer through faults or the list of
 * accepted tokens, makes a call through Api() or one of the send functions, and then reads the
 * server's journal with Sent(). The pauses between sends are read from waits, in milliseconds.
 * Faults, journal and waits build up within a test, so a test that runs several cases on one path
 * has to clear them in between.
 */
#include "client/brevora_request_pipeline.hpp"
#include "test/brevora_server_fixture.hpp"

using namespace duckdb;
using brevora_fake::FaultSpec;

namespace {

class BrevoraPipelineTest : public BrevoraServerTest {
protected:
	// An empty retry_after leaves the header out, so the client must choose its own waits. The
	// default count of 10 is more than the six sends the client makes at most, so it gives up
	// before the fault runs out. A smaller count lets a later send succeed.
	void Throttle(const string &path, int status, const string &retry_after, int count = 10) {
		FaultSpec fault;
		fault.path = path;
		fault.status = status;
		if (!retry_after.empty()) {
			fault.headers["Retry-After"] = retry_after;
		}
		fault.body = R"({"code":"THROTTLED"})";
		fault.count = count;
		Server().AddFault(fault);
	}
};

} // namespace

TEST_F(BrevoraPipelineTest, BearerTokenAndStandardHeaders) {
	auto policy = Api().GetPolicy();
	EXPECT_TRUE(policy.fetched);
	auto sent = Sent("GET", "/federation/policy");
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].Header("Authorization"), "Bearer " + Server().Token());
	EXPECT_EQ(sent[0].Header("Accept"), "application/json");
	EXPECT_FALSE(sent[0].HasHeader("Content-Type"));
	EXPECT_TRUE(sent[0].body.empty());
}

TEST_F(BrevoraPipelineTest, EndpointSlashIsJoinedOnce) {
	EXPECT_EQ(BuildRequestUrl("https://h:1/", "/federation/policy"), "https://h:1/federation/policy");
	EXPECT_EQ(BuildRequestUrl("https://h:1", "/federation/policy"), "https://h:1/federation/policy");
	// Just one trailing slash is taken off the endpoint: of the two given here one stays, and the
	// path adds its own.
	EXPECT_EQ(BuildRequestUrl("https://h:1//", "/federation/policy"), "https://h:1//federation/policy");
}

TEST_F(BrevoraPipelineTest, RequestHeadersReplaceDefaults) {
	BrevoraRequest request(BrevoraHttpMethod::POST, "/federation/catalogs", "{}", false);
	// The lower-case name must still replace the default Accept, so header names are matched
	// without regard to case. Content-Type is different: the value set on the next line is
	// overridden, and the POST goes out as application/json.
	request.headers["accept"] = "application/x-ndjson";
	request.headers["Content-Type"] = "text/plain";
	SendWithAuthRetry(*client, request);
	// A body given to a GET is dropped, and the Content-Type header goes with it.
	BrevoraRequest get(BrevoraHttpMethod::GET, "/federation/policy", "{\"ignored\":1}", false);
	SendWithAuthRetry(*client, get);

	auto post = Sent("POST", "/federation/catalogs");
	ASSERT_EQ(post.size(), 1u);
	EXPECT_EQ(post[0].Header("Accept"), "application/x-ndjson");
	EXPECT_EQ(post[0].Header("Content-Type"), "application/json");
	EXPECT_EQ(post[0].body, "{}");
	auto sent_get = Sent("GET", "/federation/policy");
	ASSERT_EQ(sent_get.size(), 1u);
	EXPECT_TRUE(sent_get[0].body.empty());
	EXPECT_FALSE(sent_get[0].HasHeader("Content-Type"));
}

// Three limits show in the table. With 2 s the number of sends ends it: five waits, six sends.
// With 20 s the sum does: two waits make 40 s, and a third, reaching 60 s, is not made. With 120 s
// the single wait is cut to 30 s, and a second would again reach 60 s. Sends are one more than
// waits in each case.
TEST_F(BrevoraPipelineTest, ThrottledRequestsWaitWithinTheCaps) {
	struct Case {
		int status;
		string retry_after;
		size_t sends;
		vector<int64_t> waits;
	} cases[] = {
	    {429, "2", 6, {2000, 2000, 2000, 2000, 2000}},
	    {429, "20", 3, {20000, 20000}},
	    {503, "120", 2, {30000}},
	};
	for (auto &c : cases) {
		// The first case uses six of its ten throttled answers. Without this reset the other four
		// could answer the next case with the wrong Retry-After.
		Server().ClearFaults();
		Server().ClearJournal();
		waits.clear();
		Throttle("/federation/catalogs", c.status, c.retry_after);
		auto message = ErrorOf([&] { Api().ListCatalogs(); });
		EXPECT_NE(message.find("HTTP " + std::to_string(c.status)), string::npos) << message;
		EXPECT_EQ(Sent("GET", "/federation/catalogs").size(), c.sends) << c.retry_after;
		EXPECT_EQ(waits, c.waits) << c.retry_after;
	}

	// Without Retry-After: random waits under 200, 400, 800, 1600 and 3200 ms, then the sixth answer.
	Server().ClearFaults();
	Server().ClearJournal();
	waits.clear();
	Throttle("/federation/catalogs", 429, "");
	ErrorOf([&] { Api().ListCatalogs(); });
	EXPECT_EQ(Sent("GET", "/federation/catalogs").size(), 6u);
	ASSERT_EQ(waits.size(), 5u);
	// The cap doubles after each wait, from 200 to 3200. The waits are random, so only their range
	// can be checked, and zero is allowed.
	int64_t cap = 200;
	for (auto wait : waits) {
		EXPECT_GE(wait, 0);
		EXPECT_LE(wait, cap);
		cap *= 2;
	}
}

TEST_F(BrevoraPipelineTest, ThrottlingThatEndsIsSuccess) {
	Throttle("/federation/catalogs", 503, "1", 2);
	auto catalogs = Api().ListCatalogs();
	EXPECT_FALSE(catalogs.empty());
	EXPECT_EQ(Sent("GET", "/federation/catalogs").size(), 3u);
	// Retry-After is in seconds and waits in milliseconds, so "1" becomes 1000 for each of the two
	// throttled answers. The third send succeeds.
	EXPECT_EQ(waits, vector<int64_t>({1000, 1000}));
}

TEST_F(BrevoraPipelineTest, RealTimeWaitOfOneSecond) {
	// With the real sleep installed the retry blocks the thread, so the clock can show that the
	// wait takes place. Only a lower bound is checked, as a busy machine may take longer.
	client->throttle_sleep = BrevoraThrottle::RealSleep;
	Throttle("/federation/catalogs", 429, "1", 1);
	auto start = std::chrono::steady_clock::now();
	Api().ListCatalogs();
	auto elapsed = std::chrono::steady_clock::now() - start;
	EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1000);
	EXPECT_EQ(Sent("GET", "/federation/catalogs").size(), 2u);
}

TEST_F(BrevoraPipelineTest, NoRetryRequestsAreSentOnce) {
	auto catalog = Server().CatalogId("sample");
	auto schema = Server().SchemaId("sample", "main");
	auto table = Server().TableId("sample", "main", "customers");
	string table_path = BrevoraTablePath(catalog, schema, table);
	// The fault would throttle ten sends and names a wait of one second, so a single send with no
	// recorded wait shows that these two calls do not retry.
	Throttle(table_path, 503, "1");
	ErrorOf([&] { Api().DropTable(catalog, schema, table); });
	EXPECT_EQ(Sent("DELETE", table_path).size(), 1u);
	Throttle("/queries/run", 429, "1");
	ErrorOf([&] { Api().RunStatement("SELECT 1", catalog, schema, {}, ""); });
	EXPECT_EQ(Sent("POST", "/queries/run").size(), 1u);
	EXPECT_TRUE(waits.empty());
}

TEST_F(BrevoraPipelineTest, UnauthorizedWithAReplacedSecretIsSentOnceMore) {
	string fresh = brevora_fake::UniqueToken("replaced");
	Server().Settings(brevora_fake::Json {{"tokens", {fresh}}});
	// The client still holds the old token, which the server no longer accepts. Its first send
	// gets a 401, and the secret then yields a different token, which makes a second send
	// worthwhile.
	CreateSecret(fresh);
	auto catalog = Server().CatalogId("sample");
	auto schema = Server().SchemaId("sample", "main");
	auto table = Server().TableId("sample", "main", "customers");
	auto answer = Api().GetTableSnapshot(catalog, schema, table, "\"some-etag\"");
	EXPECT_FALSE(answer.not_modified);
	EXPECT_GT(answer.snapshot.snapshot_id, 0);
	auto sent = Sent("GET", BrevoraTablePath(catalog, schema, table) + "/snapshot");
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].status, 401);
	EXPECT_TRUE(sent[0].HasHeader("If-None-Match"));
	EXPECT_EQ(sent[1].Header("Authorization"), "Bearer " + fresh);
	// The second send drops the condition, so the answer is a full snapshot rather than a "not
	// modified".
	EXPECT_FALSE(sent[1].HasHeader("If-None-Match"));
}

TEST_F(BrevoraPipelineTest, UnauthorizedWithTheSameTokenIsRejected) {
	// The secret still holds the token that was just refused, so sending again could not end
	// differently and the error is raised after one send.
	Server().Settings(brevora_fake::Json {{"tokens", {brevora_fake::UniqueToken("other")}}});
	auto message = ErrorOf([&] { Api().ListCatalogs(); });
	EXPECT_EQ(message, "Brevora rejected the token in secret \"s\" (expired or revoked). Replace it with CREATE OR "
	                   "REPLACE SECRET s (TYPE brevora, \xE2\x80\xA6) and run the statement again.");
	EXPECT_EQ(Sent("GET", "/federation/catalogs").size(), 1u);

	// The query-history form returns the final 401 instead of raising it.
	BrevoraRequest request(BrevoraHttpMethod::POST, "/federation/catalogs/1/queries", R"({"text":"x"})", false);
	EXPECT_EQ(SendOnceWithAuthRetry(*client, request, 5000).status_code, 401);
}

TEST_F(BrevoraPipelineTest, UnauthorizedAfterTheSecretWasDroppedAsksForARebind) {
	Server().Settings(brevora_fake::Json {{"tokens", {brevora_fake::UniqueToken("revoked")}}});
	// The client still has its token, so the first call is sent and refused; only then does it
	// find the secret gone. Later calls fail without a send until a refresh succeeds.
	DropSecret();
	auto message = ErrorOf([&] { Api().ListCatalogs(); });
	EXPECT_NE(message.find("The secret \"s\" that brevora catalog \"remote\" was attached with no longer exists"),
	          string::npos)
	    << message;
	EXPECT_EQ(Sent("GET", "/federation/catalogs").size(), 1u);
	// Every request fails the same way, before anything is sent.
	ErrorOf([&] { Api().GetPolicy(); });
	EXPECT_EQ(Sent("GET", "/federation/policy").size(), 0u);

	string fresh = brevora_fake::UniqueToken("recreated");
	Server().Settings(brevora_fake::Json {{"tokens", {fresh}}});
	CreateSecret(fresh);
	// The refresh picks up the recreated secret and lifts the refusal, so the same client can be
	// used again.
	EXPECT_TRUE(client->RefreshCredentials());
	EXPECT_FALSE(Api().ListCatalogs().empty());
}

TEST_F(BrevoraPipelineTest, TimeoutIsATransportFailureAndZeroMeansTheDefault) {
	CreateSecret(Server().Token(), ", TIMEOUT_MS '300'");
	// The client is made again after the secret changed, so that it works with the 300 ms limit.
	// The 2000 ms delay is well beyond it.
	client = MakeClient();
	FaultSpec slow;
	slow.path = "/federation/catalogs";
	slow.delay_ms = 2000;
	Server().AddFault(slow);
	auto message = ErrorOf([&] { Api().ListCatalogs(); });
	// Comparing rfind at position 0 with 0 tests that the message starts with this text; what
	// follows depends on the transport.
	EXPECT_EQ(message.rfind("Brevora GET /federation/catalogs failed for " + Server().Endpoint() +
	                            "/federation/catalogs: ",
	                        0),
	          0u)
	    << message;
	// No status line arrived, so the message must not name one. The search is case-sensitive and
	// does not match the "https" of the endpoint.
	EXPECT_EQ(message.find("HTTP"), string::npos) << message;

	// Zero and negative values both fall back to the defaults instead of switching the time limit
	// off.
	for (auto value : {"0", "-5"}) {
		CreateSecret(Server().Token(), string(", TIMEOUT_MS '") + value + "'");
		auto unlimited = MakeClient();
		EXPECT_EQ(unlimited->RequestTimeoutMs(), BrevoraClient::DEFAULT_TIMEOUT_MS) << value;
		EXPECT_EQ(unlimited->ShortTimeoutMs(), BrevoraClient::SHORT_TIMEOUT_MS) << value;
	}
}

TEST_F(BrevoraPipelineTest, InsecureSkipsVerificationWhateverTheBundle) {
	CreateSecret(Server().Token(), ", INSECURE true");
	auto insecure = MakeClient();
	auto options = insecure->MakeSslOptions();
	EXPECT_FALSE(options.verify_peer);
	EXPECT_FALSE(options.verify_host);
	EXPECT_FALSE(options.verify_status);
	EXPECT_FALSE(BrevoraApi(*insecure).ListCatalogs().empty());

	// The fixture's client was made before the INSECURE secret and keeps verifying, so the setting
	// belongs to each client.
	auto verifying = client->MakeSslOptions();
	EXPECT_TRUE(verifying.verify_peer);
	EXPECT_TRUE(verifying.verify_host);
	EXPECT_EQ(verifying.ca_file, Server().CaBundle());
}
