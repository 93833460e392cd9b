/*
 * Exercises the HTTP session against real local servers, plain and TLS, rather than a mocked
 * libcurl. Most tests install an echo handler whose reply text shows what the server received,
 * then compare parts of that text. Each exchange needs a new session because a session performs
 * only once; Send wraps that for the TLS and redirect tests. Transport failures are checked
 * through response.error and a status of 0 where no answer arrived.
 */
#include "platform/brevora_http_session.hpp"

#include "test/brevora_local_server.hpp"

#include <cstdio>
#include <fstream>

using namespace duckdb;

namespace {

using LocalServer = BrevoraLocalServer;

// Names for the bool given to the LocalServer constructor.
constexpr bool PLAIN = false;
constexpr bool TLS = true;

//! Echoes the method, the body and the request headers that the tests look at.
void InstallEcho(httplib::Server &server) {
	// A GET without a content type gives "GET||Content-Type=-;" and so on. The "-" tells an absent
	// header from an empty one. The tests match this text literally, so the separators and the
	// header order are part of their expectations.
	auto echo = [](const httplib::Request &request, httplib::Response &response) {
		std::string text = request.method + "|" + request.body + "|";
		for (auto name : {"Content-Type", "Authorization", "Accept", "X-Extra"}) {
			text += std::string(name) + "=" + (request.has_header(name) ? request.get_header_value(name) : "-") + ";";
		}
		response.set_header("X-Answer", "yes");
		response.set_content(text, "text/plain");
	};
	server.Get("/echo", echo);
	server.Post("/echo", echo);
	server.Put("/echo", echo);
	server.Patch("/echo", echo);
	server.Delete("/echo", echo);
}

// The default ssl argument verifies against the default trust store, so a call to the TLS server
// needs TrustTestCa() to succeed. The lower-case "authorization" is deliberate input: the server
// must find it under any spelling.
BrevoraHttpResponse Send(const std::string &url, BrevoraHttpMethod method, const std::string &body = "",
                         BrevoraSslOptions ssl = BrevoraSslOptions(), BrevoraRedirectOptions redirects = {}) {
	BrevoraHttpSession session;
	session.SetUrl(url);
	BrevoraHttpHeader headers;
	headers["authorization"] = "Bearer tok-session-4471";
	headers["X-Extra"] = "1";
	session.SetHeaders(headers);
	session.SetBody(body);
	session.SetSslOptions(ssl);
	session.SetRedirects(redirects);
	session.SetTimeoutMs(30000);
	return session.Perform(method);
}

// Changes only the CA file; peer and host verification stay on, so the tests that use it prove
// real verification.
BrevoraSslOptions TrustTestCa() {
	BrevoraSslOptions ssl;
	ssl.ca_file = BrevoraLocalServer::CaBundle();
	return ssl;
}

} // namespace

// Each method gets the same headers and body. GET and DELETE must drop both the body and
// Content-Type, while POST, PUT and PATCH must deliver them unchanged.
TEST(BrevoraHttpSession, MethodsBodiesAndHeaders) {
	LocalServer server(PLAIN);
	InstallEcho(*server);
	struct Case {
		BrevoraHttpMethod method;
		std::string expected;
	} cases[] = {
	    {BrevoraHttpMethod::GET, "GET||Content-Type=-;"},
	    {BrevoraHttpMethod::DELETE, "DELETE||Content-Type=-;"},
	    {BrevoraHttpMethod::POST, "POST|{\"a\":1}|Content-Type=application/json;"},
	    {BrevoraHttpMethod::PUT, "PUT|{\"a\":1}|Content-Type=application/json;"},
	    {BrevoraHttpMethod::PATCH, "PATCH|{\"a\":1}|Content-Type=application/json;"},
	};
	for (auto &c : cases) {
		BrevoraHttpSession session;
		session.SetUrl(server.Url("/echo"));
		BrevoraHttpHeader headers;
		headers["Content-Type"] = "application/json";
		headers["X-Extra"] = "2";
		session.SetHeaders(headers);
		session.SetBody("{\"a\":1}");
		auto response = session.Perform(c.method);
		EXPECT_EQ(response.status_code, 200);
		EXPECT_FALSE(response.error.IsSet()) << response.error.message;
		// Only the start is compared, because the remaining headers, such as the Accept that
		// libcurl adds itself, follow it.
		EXPECT_EQ(response.text.substr(0, c.expected.size()), c.expected);
		EXPECT_NE(response.text.find("X-Extra=2;"), std::string::npos) << response.text;
		// Found although the server set "X-Answer", since the response map ignores case.
		EXPECT_EQ(response.header["x-answer"], "yes");
		EXPECT_EQ(response.url, server.Url("/echo"));
	}
}

TEST(BrevoraHttpSession, StreamingCallbacks) {
	LocalServer server(PLAIN);
	(*server).Get("/chunks", [](const httplib::Request &, httplib::Response &response) {
		response.set_chunked_content_provider("application/x-ndjson", [](size_t offset, httplib::DataSink &sink) {
			// The two writes are 5 and 3 bytes and together form one 8-byte line. The client
			// appends whatever it gets, so the check does not depend on how the chunks are split.
			sink.write("{\"a\":", 5);
			sink.write("1}\n", 3);
			sink.done();
			return true;
		});
	});
	std::vector<std::string> header_lines;
	std::string body;
	BrevoraHeaderCallback on_header = [&](const std::string &line) {
		header_lines.push_back(line);
		return true;
	};
	BrevoraWriteCallback on_body = [&](const char *data, size_t size) {
		body.append(data, size);
		return true;
	};
	BrevoraHttpSession session;
	session.SetUrl(server.Url("/chunks"));
	session.SetHeaderCallback(&on_header);
	session.SetWriteCallback(&on_body);
	auto response = session.Get();
	EXPECT_EQ(response.status_code, 200);
	EXPECT_EQ(body, "{\"a\":1}\n");
	// With a write callback set, OnBody bypasses response.text.
	EXPECT_TRUE(response.text.empty());
	ASSERT_FALSE(header_lines.empty());
	// rfind with position 0 tests for a prefix: the first raw line delivered is the status line.
	EXPECT_EQ(header_lines[0].rfind("HTTP/1.1 200", 0), 0u);

	// Refusing the first chunk aborts the transfer after the headers have arrived, hence status
	// 200 and an error at once.
	BrevoraWriteCallback refuse = [](const char *, size_t) { return false; };
	BrevoraHttpSession stopped;
	stopped.SetUrl(server.Url("/chunks"));
	stopped.SetWriteCallback(&refuse);
	auto aborted = stopped.Get();
	EXPECT_EQ(aborted.status_code, 200);
	EXPECT_TRUE(aborted.error.IsSet());
}

TEST(BrevoraHttpSession, TlsTrust) {
	LocalServer server(TLS);
	InstallEcho(*server);
	auto trusted = Send(server.Url("/echo"), BrevoraHttpMethod::GET, "", TrustTestCa());
	EXPECT_EQ(trusted.status_code, 200) << trusted.error.message;

	// The platform's store does not know the test certificate.
	auto untrusted = Send(server.Url("/echo"), BrevoraHttpMethod::GET);
	// The handshake fails before any status line is received.
	EXPECT_EQ(untrusted.status_code, 0);
	EXPECT_TRUE(untrusted.error.IsSet());

	// A CA file without a certificate, or no file at all, is refused before anything is sent.
	auto dir = BrevoraLocalServer::CaBundle().substr(0, BrevoraLocalServer::CaBundle().rfind('/'));
	auto not_pem = dir + "/not-a-certificate.pem";
	std::ofstream(not_pem, std::ios::trunc) << "no certificate here\n";
	for (auto &path : {not_pem, dir + "/no-such-ca.pem"}) {
		BrevoraSslOptions wrong;
		wrong.ca_file = path;
		auto refused = Send(server.Url("/echo"), BrevoraHttpMethod::GET, "", wrong);
		EXPECT_EQ(refused.status_code, 0) << path;
		// The path in the message shows that loading the file failed, not the later check of the
		// server's certificate.
		EXPECT_NE(refused.error.message.find(path), std::string::npos) << refused.error.message;
	}
	std::remove(not_pem.c_str());
	// The shared store of the right file still verifies after those refusals.
	auto again = Send(server.Url("/echo"), BrevoraHttpMethod::GET, "", TrustTestCa());
	EXPECT_EQ(again.status_code, 200) << again.error.message;

	BrevoraSslOptions off;
	off.verify_peer = false;
	off.verify_host = false;
	auto unverified = Send(server.Url("/echo"), BrevoraHttpMethod::GET, "", off);
	EXPECT_EQ(unverified.status_code, 200) << unverified.error.message;
}

TEST(BrevoraHttpSession, RedirectsKeepHttpsPostAndCredentials) {
	LocalServer plain(PLAIN);
	InstallEcho(*plain);
	LocalServer tls(TLS);
	InstallEcho(*tls);
	std::string plain_echo = plain.Url("/echo");
	// The same TLS server under another host name, so a redirect there counts as a change of host.
	// The test certificate has to be valid for "localhost" too, as verification stays on.
	std::string tls_echo_by_name = tls.Url("/echo", "localhost");
	(*tls).Get("/to-http", [&](const httplib::Request &, httplib::Response &response) {
		response.set_redirect(plain_echo, 302);
	});
	(*tls).Post("/post-303", [&](const httplib::Request &, httplib::Response &response) {
		response.set_redirect("/echo", 303);
	});
	(*tls).Get("/other-host", [&](const httplib::Request &, httplib::Response &response) {
		response.set_redirect(tls_echo_by_name, 302);
	});
	(*tls).Get("/loop", [&](const httplib::Request &, httplib::Response &response) {
		response.set_redirect("/loop", 302);
	});

	auto refused = Send(tls.Url("/to-http"), BrevoraHttpMethod::GET, "", TrustTestCa());
	EXPECT_TRUE(refused.error.IsSet());
	// The plain server's echo text must not have come back: the redirect was not followed.
	EXPECT_NE(refused.text.rfind("GET|", 0), 0u);

	BrevoraRedirectOptions allow_http;
	allow_http.allow_http = true;
	auto followed = Send(tls.Url("/to-http"), BrevoraHttpMethod::GET, "", TrustTestCa(), allow_http);
	EXPECT_EQ(followed.status_code, 200) << followed.error.message;
	EXPECT_EQ(followed.url, plain_echo);

	// A 303 normally turns a POST into a GET. Here the verb and body survive, and the token is
	// kept because the host is unchanged.
	auto post = Send(tls.Url("/post-303"), BrevoraHttpMethod::POST, "{}", TrustTestCa());
	EXPECT_EQ(post.status_code, 200) << post.error.message;
	EXPECT_EQ(post.text.rfind("POST|{}|", 0), 0u) << post.text;
	EXPECT_NE(post.text.find("Authorization=Bearer tok-session-4471;"), std::string::npos);

	auto moved = Send(tls.Url("/other-host"), BrevoraHttpMethod::GET, "", TrustTestCa());
	EXPECT_EQ(moved.status_code, 200) << moved.error.message;
	EXPECT_NE(moved.text.find("Authorization=-;"), std::string::npos) << moved.text;

	// The page redirects to itself, so the default limit of 3 redirects is exceeded and libcurl
	// reports an error instead of looping.
	auto loop = Send(tls.Url("/loop"), BrevoraHttpMethod::GET, "", TrustTestCa());
	EXPECT_TRUE(loop.error.IsSet());
}

TEST(BrevoraHttpSession, TimeoutAndRefusedConnection) {
	LocalServer server(PLAIN);
	(*server).Get("/slow", [](const httplib::Request &, httplib::Response &response) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1500));
		response.set_content("late", "text/plain");
	});
	BrevoraHttpSession session;
	session.SetUrl(server.Url("/slow"));
	// The handler sleeps 1500 ms before it answers, so the 200 ms limit expires with no status
	// line received.
	session.SetTimeoutMs(200);
	auto late = session.Get();
	EXPECT_EQ(late.status_code, 0);
	EXPECT_TRUE(late.error.IsSet());
	EXPECT_FALSE(late.error.message.empty());

	BrevoraHttpSession nowhere;
	// Relies on nothing listening on port 1 of the loopback address.
	nowhere.SetUrl("http://127.0.0.1:1/");
	auto refused = nowhere.Get();
	EXPECT_EQ(refused.status_code, 0);
	EXPECT_TRUE(refused.error.IsSet());
}
