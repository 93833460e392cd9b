//===----------------------------------------------------------------------===//
// Small HTTP and HTTPS servers inside a test, for transport cases that need a peer of the
// test's own: redirects across schemes and hosts, chunk boundaries, short bodies.
//===----------------------------------------------------------------------===//
#pragma once

// The engine's include path carries its own brotli headers, which the HTTP server library would
// pick up; the test servers never compress, so they do without.
#undef CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>
// <arpa/nameser.h>, pulled in by the server library, defines DELETE as a macro.
#undef DELETE

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <stdlib.h>

namespace duckdb {

//! A self-signed certificate for 127.0.0.1 and localhost, made once per test process.
struct BrevoraTestCertificate {
	std::string dir;
	std::string cert;
	std::string key;
	BrevoraTestCertificate() {
		char pattern[] = "/tmp/brevora-local-tls-XXXXXX";
		dir = mkdtemp(pattern);
		cert = dir + "/cert.pem";
		key = dir + "/key.pem";
		std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
		                      " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
		                      " > /dev/null 2>&1";
		if (std::system(command.c_str()) != 0) {
			ADD_FAILURE() << "openssl could not make a test certificate";
		}
	}
	~BrevoraTestCertificate() {
		std::system(("rm -rf " + dir).c_str());
	}
	static BrevoraTestCertificate &Get() {
		static BrevoraTestCertificate certificate;
		return certificate;
	}
};

//! A cpp-httplib server on 127.0.0.1 at a free port, served on its own thread until destroyed.
class BrevoraLocalServer {
public:
	explicit BrevoraLocalServer(bool tls) {
		if (tls) {
			auto &certificate = BrevoraTestCertificate::Get();
			server = std::make_unique<httplib::SSLServer>(certificate.cert.c_str(), certificate.key.c_str());
		} else {
			server = std::make_unique<httplib::Server>();
		}
		scheme = tls ? "https" : "http";
		port = server->bind_to_any_port("127.0.0.1");
		thread = std::thread([this] { server->listen_after_bind(); });
		while (!server->is_running()) {
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}
	~BrevoraLocalServer() {
		server->stop();
		thread.join();
	}
	std::string Url(const std::string &path = "", const std::string &host = "127.0.0.1") const {
		return scheme + "://" + host + ":" + std::to_string(port) + path;
	}
	static std::string CaBundle() {
		return BrevoraTestCertificate::Get().cert;
	}
	httplib::Server &operator*() {
		return *server;
	}
	httplib::Server *operator->() {
		return server.get();
	}

private:
	std::unique_ptr<httplib::Server> server;
	std::string scheme;
	int port = 0;
	std::thread thread;
};

} // namespace duckdb
