/*
 * Checks how statements are encoded for /queries/run and how the NDJSON answer is read.
 * RunStatement takes an affected-row count from the first line, while StreamQuery hands each row
 * to a callback and returns how many were delivered. Ordinary answers come from the fake server,
 * and faults replace them with a chosen status and body. Where the split into chunks or the
 * promised length matters, a ScriptedStreamServer answers instead, through a client built by hand
 * with that server's endpoint and CA bundle.
 */
#include "client/brevora_federation_types.hpp"
#include "support/test_ca.hpp"
#include "test/brevora_server_fixture.hpp"

// The engine's include path carries its own brotli headers, which the HTTP server library would
// pick up; the test servers never compress, so they do without.
#undef CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>
// <arpa/nameser.h>, pulled in by the server library, defines DELETE as a macro.
#undef DELETE

#include <thread>

using namespace duckdb;
using brevora_fake::FaultSpec;
using brevora_fake::Json;

namespace {

class BrevoraQueryRunTest : public BrevoraServerTest {
protected:
	// The ids are looked up on the server after the base SetUp has run, since each request must
	// name them.
	void SetUp() override {
		BrevoraServerTest::SetUp();
		catalog = Server().CatalogId("sample");
		schema = Server().SchemaId("sample", "main");
	}
	// Each fault answers one request and is then used up, so a test can queue a fault, make its
	// call and go on to the next case without clearing.
	void Fault(int status, const string &body, std::map<string, string> headers = {}) {
		FaultSpec fault;
		fault.method = "POST";
		fault.path = "/queries/run";
		fault.status = status;
		fault.body = body;
		fault.headers = std::move(headers);
		Server().AddFault(fault);
	}
	//! Streams the statement and returns the delivered lines.
	vector<string> Stream(const string &text, int64_t *count = nullptr) {
		vector<string> rows;
		BrevoraRowCallback collect = [&](const char *line, size_t size) {
			// A line arrives as a pointer and a length, so the string is built from both and does
			// not rely on a terminating zero.
			rows.emplace_back(line, size);
			return true;
		};
		auto delivered = Api().StreamQuery(text, catalog, schema, collect, {});
		if (count) {
			*count = delivered;
		}
		return rows;
	}
	int64_t catalog = 0;
	int64_t schema = 0;
};

//! An HTTPS server of the test's own that answers /queries/run with a scripted byte stream,
//! for framing cases a well-behaved server never produces.
class ScriptedStreamServer {
public:
	explicit ScriptedStreamServer(std::function<void(httplib::Response &)> answer) {
		// The server certificate is issued by the test CA, so a client can verify this server only
		// if it is given ca_bundle.
		auto tls = brevora_fake::EnsureTestTls(brevora_fake::TestTlsDir());
		ca_bundle = tls.ca_cert;
		server = std::make_unique<httplib::SSLServer>(tls.server_cert.c_str(), tls.server_key.c_str());
		server->Post("/queries/run",
		             [answer](const httplib::Request &, httplib::Response &response) { answer(response); });
		// Binding before the thread starts makes the port known to Endpoint() as soon as the
		// constructor returns.
		port = server->bind_to_any_port("127.0.0.1");
		thread = std::thread([this] { server->listen_after_bind(); });
		// Waiting until the listener runs lets a client connect right after construction and gives
		// stop() in the destructor a running server to end.
		while (!server->is_running()) {
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}
	~ScriptedStreamServer() {
		// The thread sits in listen_after_bind until stop() ends it, so joining first would hang.
		// Leaving out the join would end the process, as a joinable thread must not be destroyed.
		server->stop();
		thread.join();
	}
	string Endpoint() const {
		return "https://127.0.0.1:" + std::to_string(port);
	}
	string ca_bundle;

private:
	std::unique_ptr<httplib::SSLServer> server;
	int port = 0;
	std::thread thread;
};

} // namespace

TEST_F(BrevoraQueryRunTest, RowsAndCountsFromTheServer) {
	int64_t count = 0;
	auto rows = Stream("SELECT id, name FROM customers WHERE id <= 2 ORDER BY id", &count);
	EXPECT_EQ(count, 2);
	ASSERT_EQ(rows.size(), 2u);
	EXPECT_EQ(Json::parse(rows[0])["name"], "Ada");
	auto sent = Sent("POST", "/queries/run");
	ASSERT_EQ(sent.size(), 1u);
	// The body is compared as text, which fixes the key order and the lack of spaces. With no
	// parameters the "parameters" key is absent.
	EXPECT_EQ(sent[0].body, "{\"text\":\"SELECT id, name FROM customers WHERE id <= 2 ORDER BY id\",\"catalog_id\":" +
	                            std::to_string(catalog) + ",\"schema_id\":" + std::to_string(schema) + "}");
	EXPECT_EQ(sent[0].Header("Accept"), "application/x-ndjson");
	EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");

	BrevoraQueryParameter parameter;
	// The type is already JSON and goes into the body as it is, whereas the value is sent as a
	// string even for an integer. A schema that is not given is sent as null rather than left out.
	parameter.data_type = FederationTypeToJson(LogicalType::INTEGER).dump();
	parameter.value = "3";
	Server().ClearJournal();
	Api().RunStatement("SELECT count(*) FROM customers WHERE id < $1", catalog, std::nullopt, {parameter}, "");
	EXPECT_EQ(Sent("POST", "/queries/run")[0].body,
	          "{\"text\":\"SELECT count(*) FROM customers WHERE id < $1\",\"catalog_id\":" + std::to_string(catalog) +
	              ",\"schema_id\":null,\"parameters\":[{\"data_type\":" + parameter.data_type +
	              ",\"value\":\"3\"}]}");

	auto deleted = Api().RunStatement("DELETE FROM customers WHERE id = 5", catalog, schema, {}, "");
	EXPECT_EQ(deleted.affected_rows, 1);
	EXPECT_FALSE(deleted.accepted_error);
}

// The count comes from the first line that is not blank: 3 in the first case, not the later 9. An
// object or array with a single number yields it whatever the key, as in {"n":7} and [4]. Two
// keys, a string such as "5" and an empty body give 0 without an error.
TEST_F(BrevoraQueryRunTest, FirstLineRules) {
	struct Case {
		string body;
		int64_t expected;
	} cases[] = {
	    {"\n\n{\"Count\":3}\n{\"Count\":9}\n", 3}, {"{\"n\":7}", 7}, {"{\"a\":1,\"b\":2}\n", 0},
	    {"[4]\r\n", 4},                             {"\"5\"\n", 0}, {"", 0},
	};
	for (auto &c : cases) {
		Fault(200, c.body);
		EXPECT_EQ(Api().RunStatement("UPDATE t SET a = 1", catalog, schema, {}, "").affected_rows, c.expected)
		    << c.body;
	}
	// A first line that is broken JSON is an error and not a count of 0, because the server
	// accepted the statement and may have changed data.
	Fault(200, "{\"Count\":\n");
	EXPECT_EQ(ErrorOf([&] { Api().RunStatement("UPDATE t SET a = 1", catalog, schema, {}, ""); }),
	          "Brevora POST /queries/run: NDJSON stream truncated or malformed (the statement was accepted, but its "
	          "answer was lost); the server may have applied it; check before running it again");
}

TEST_F(BrevoraQueryRunTest, AcceptedErrorCodeAndRefusals) {
	Fault(403, R"({"code":"WRITE_TO_MASKED_COLUMN"})");
	auto accepted = Api().RunStatement("UPDATE t SET ssn = 1", catalog, schema, {}, "WRITE_TO_MASKED_COLUMN");
	EXPECT_TRUE(accepted.accepted_error);
	EXPECT_EQ(accepted.affected_rows, 0);
	// The accepted code does not count with every status: with 403 it was taken as a result, with
	// 500 the call still fails.
	Fault(500, R"({"code":"WRITE_TO_MASKED_COLUMN"})");
	ErrorOf([&] { Api().RunStatement("UPDATE t SET ssn = 1", catalog, schema, {}, "WRITE_TO_MASKED_COLUMN"); });

	Server().ClearJournal();
	// A 503 on this path is not retried: the error comes after one send and carries both the body
	// and the statement.
	Fault(503, R"({"code":"UNAVAILABLE"})");
	auto message = ErrorOf([&] { Stream("SELECT 1"); });
	EXPECT_NE(message.find("HTTP 503: {\"code\":\"UNAVAILABLE\"}; statement: SELECT 1"), string::npos) << message;
	EXPECT_EQ(Sent("POST", "/queries/run").size(), 1u);
}

TEST_F(BrevoraQueryRunTest, RefusedStreamReportsACappedBodyAndACutStatement) {
	// The body is longer than 65,536 bytes, so the message keeps exactly that many and loses the
	// end of the JSON.
	string body = "{\"code\":\"QUERY_FAILED\",\"message\":\"" + string(100000, 'e') + "\"}";
	Fault(400, body);
	// The euro sign spans bytes 1,998 to 2,000, so the statement is cut before it.
	string statement = "SELECT '" + string(1990, 's') + "\xE2\x82\xAC'";
	auto message = ErrorOf([&] { Stream(statement); });
	// "SELECT '" is 8 bytes and the filler 1,990, so the euro sign starts at byte 1,998. A cut at
	// 2,000 bytes would split it, so the statement ends at 1,998.
	string expected_detail = body.substr(0, 65536) + "; statement: " + statement.substr(0, 1998);
	EXPECT_EQ(message, "Brevora POST /queries/run failed for " + Server().Endpoint() + "/queries/run: HTTP 400: " +
	                       expected_detail);
}

TEST_F(BrevoraQueryRunTest, UnterminatedLastRowFailsTheStream) {
	// The second row is complete JSON but has no line end, so it cannot be told from a row that
	// was cut short, and the whole stream fails.
	Fault(200, "{\"a\":1}\n{\"a\":2}");
	EXPECT_EQ(ErrorOf([&] { Stream("SELECT a FROM t"); }),
	          "Brevora POST /queries/run: NDJSON stream ended mid-row; treating query as failed");
	// The carriage return is taken off the row, and blank lines and trailing spaces are neither
	// rows nor an unfinished one.
	Fault(200, "{\"a\":1}\r\n\n\n   ");
	EXPECT_EQ(Stream("SELECT a FROM t"), vector<string>({"{\"a\":1}"}));
}

TEST_F(BrevoraQueryRunTest, ChunkBoundariesAndShortBodies) {
	// The pieces end in the middle of a row: the first row is spread over two writes, and the
	// second write also starts the next row. The pauses make it likely that the pieces arrive
	// separately, so the client has to join them.
	ScriptedStreamServer chunked([](httplib::Response &response) {
		response.set_chunked_content_provider("application/x-ndjson", [](size_t, httplib::DataSink &sink) {
			sink.write("{\"a\":", 5);
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			sink.write("1}\r\n{\"a\"", 8);
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			sink.write(":2}\n", 4);
			sink.done();
			return true;
		});
	});
	BrevoraCredentials credentials;
	credentials.endpoint = chunked.Endpoint();
	string token = Server().Token();
	credentials.token = SecretBuffer(std::move(token));
	credentials.ca_bundle = chunked.ca_bundle;
	auto holder = make_uniq<BrevoraCredentialHolder>(*db.instance, "s2", "memory", std::move(credentials), false, "r2");
	BrevoraClient scripted(std::move(holder), 30000, chunked.ca_bundle, false);
	vector<string> rows;
	BrevoraRowCallback collect = [&](const char *line, size_t size) {
		rows.emplace_back(line, size);
		return true;
	};
	EXPECT_EQ(BrevoraApi(scripted).StreamQuery("SELECT a", 1, std::nullopt, collect, {}), 2);
	EXPECT_EQ(rows, vector<string>({"{\"a\":1}", "{\"a\":2}"}));

	// The row callback may stop the transfer: what was delivered is returned, without error.
	rows.clear();
	// Returning false stops the transfer at the first row. That row has reached the callback but
	// is not counted, hence a result of 0 with one row collected.
	BrevoraRowCallback first_only = [&](const char *line, size_t size) {
		rows.emplace_back(line, size);
		return false;
	};
	EXPECT_EQ(BrevoraApi(scripted).StreamQuery("SELECT a", 1, std::nullopt, first_only, {}), 0);
	EXPECT_EQ(rows.size(), 1u);

	ScriptedStreamServer short_body([](httplib::Response &response) {
		// The header promises 100 bytes, but only 60 are sent: 12 for the count line and 48
		// spaces. The next call, at offset 60, returns false and ends the response 40 bytes short.
		response.set_content_provider(100, "application/x-ndjson", [](size_t offset, size_t, httplib::DataSink &sink) {
			if (offset > 0) {
				return false;
			}
			string part = "{\"count\":1}\n" + string(48, ' ');
			sink.write(part.data(), part.size());
			return true;
		});
	});
	BrevoraCredentials short_credentials;
	short_credentials.endpoint = short_body.Endpoint();
	// The earlier token was moved into the first client's credentials, so it has to be fetched
	// again.
	token = Server().Token();
	short_credentials.token = SecretBuffer(std::move(token));
	auto short_holder =
	    make_uniq<BrevoraCredentialHolder>(*db.instance, "s3", "memory", std::move(short_credentials), false, "r3");
	BrevoraClient truncated(std::move(short_holder), 30000, short_body.ca_bundle, false);
	// The count line arrived whole, yet the short body makes the call fail rather than return 1,
	// and the message warns that the statement may have been applied.
	auto run_message = ErrorOf([&] { BrevoraApi(truncated).RunStatement("DELETE FROM t", 1, 2, {}, ""); });
	EXPECT_EQ(run_message.rfind("Brevora POST /queries/run: NDJSON ", 0), 0u) << run_message;
	EXPECT_NE(run_message.find("the server may have applied it; check before running it again"), string::npos)
	    << run_message;
	// StreamQuery fails on the same short body, although a complete row came before the break.
	auto stream_message = ErrorOf([&] { BrevoraApi(truncated).StreamQuery("SELECT 1", 1, 2, collect, {}); });
	EXPECT_EQ(stream_message.rfind("Brevora POST /queries/run: NDJSON stream aborted mid-response (", 0), 0u)
	    << stream_message;
}
