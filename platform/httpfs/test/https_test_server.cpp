/*
 * Runs a small HTTP or HTTPS server inside the test process and makes the certificates it needs.
 * Both constructors end in Start, which installs one handler, binds a free port and returns only
 * once a background thread is listening. Tests put entries in a map by path; the handler looks
 * each request up there and appends what it answered to a list that tests read back. One mutex
 * guards the map and the list, because handlers run on the server's threads while tests call in
 * from their own.
 */
#include "https_test_server.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace httpfs_test {

namespace {

// The tool's output is discarded, so the command in the exception is the only clue to which step
// failed.
void Run(const std::string &command) {
	if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
		throw std::runtime_error("failed: " + command);
	}
}

} // namespace

// Three openssl steps, each using files of the one before: a self-signed CA, a key with a signing
// request for the server, and the server certificate signed by that CA. The name prefixes each
// file, so several sets can share a directory.
TestCertificates TestCertificates::Create(const std::string &dir, const std::string &name) {
	TestCertificates result;
	auto base = dir + "/" + name;
	result.ca_file = base + "-ca.pem";
	result.cert_file = base + "-server.pem";
	result.key_file = base + "-server.key";
	// With -nodes the keys are written unencrypted, so neither openssl nor the server asks for a
	// passphrase.
	auto key_options = std::string(" -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes");
	Run("openssl req -x509" + key_options + " -keyout '" + base + "-ca.key' -out '" + result.ca_file +
	    "' -days 2 -subj '/CN=" + name + " test CA'");
	Run("openssl req" + key_options + " -keyout '" + result.key_file + "' -out '" + base +
	    "-server.csr' -subj '/CN=127.0.0.1'");
	// The temporary stream closes at the end of this statement, so the file is complete before
	// openssl reads it. Clients match an IP address against subjectAltName, hence the IP entry.
	std::ofstream(base + "-ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
	Run("openssl x509 -req -in '" + base + "-server.csr' -CA '" + result.ca_file + "' -CAkey '" + base +
	    "-ca.key' -CAcreateserial -out '" + result.cert_file + "' -days 2 -extfile '" + base + "-ext.cnf'");
	return result;
}

HttpsTestServer::HttpsTestServer(const TestCertificates &certificates) : scheme("https") {
	auto ssl = std::make_unique<httplib::SSLServer>(certificates.cert_file.c_str(), certificates.key_file.c_str());
	// The constructor does not throw on a bad certificate or key, so validity has to be asked for.
	if (!ssl->is_valid()) {
		throw std::runtime_error("test server: certificate not accepted");
	}
	server = std::move(ssl);
	Start();
}

HttpsTestServer::HttpsTestServer() : server(std::make_unique<httplib::Server>()), scheme("http") {
	Start();
}

void HttpsTestServer::Start() {
	// The library also routes HEAD requests to Get handlers, and ".*" matches every path, so this
	// one handler sees both methods.
	server->Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
		std::lock_guard<std::mutex> guard(lock);
		RequestRecord record {req.method, req.path, req.get_header_value("Range"), 0};
		auto entry = files.find(req.path);
		if (entry == files.end()) {
			res.status = 404;
			res.set_content("no such object", "text/plain");
		} else if (!entry->second.redirect_to.empty()) {
			res.set_redirect(entry->second.redirect_to);
		} else if (entry->second.status != 0 || (req.method == "HEAD" && entry->second.head_status != 0)) {
			// A general status wins over the HEAD-only one, and a redirect wins over both because
			// it is tested earlier.
			res.status = entry->second.status != 0 ? entry->second.status : entry->second.head_status;
			res.set_content("refused by the test server", "text/plain");
		} else {
			auto &file = entry->second;
			if (file.ignore_range) {
				// The server library would otherwise answer the range itself.
				const_cast<httplib::Request &>(req).ranges.clear();
			}
			if (!file.etag.empty()) {
				res.set_header("ETag", file.etag);
			}
			if (!file.last_modified.empty()) {
				res.set_header("Last-Modified", file.last_modified);
			}
			// The status stays unset: the server library answers 206 itself for a single range.
			res.set_content(file.content, "application/octet-stream");
		}
		// The record needs a status before the library has chosen one. With none set, no ranges
		// give 200 and a range gives 206; ignore_range has emptied the ranges by now, so it
		// records 200.
		record.status = res.status > 0 ? res.status : req.ranges.empty() ? 200 : 206;
		requests.push_back(record);
	});
	// Short keep-alive, so that stopping the server between tests does not wait on idle clients.
	server->set_keep_alive_timeout(2);
	// Binding happens before the thread starts, so port is known and a failure is thrown to the
	// caller.
	port = server->bind_to_any_port("127.0.0.1");
	if (port <= 0) {
		throw std::runtime_error("test server: cannot bind");
	}
	thread = std::thread([this] { server->listen_after_bind(); });
	// stop() only reaches a server that is already listening.
	while (!server->is_running()) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

HttpsTestServer::~HttpsTestServer() {
	// stop makes listen_after_bind return; joining first would wait forever, and destroying a
	// thread that was not joined ends the process.
	server->stop();
	thread.join();
}

std::string HttpsTestServer::Url(const std::string &path) const {
	return scheme + "://127.0.0.1:" + std::to_string(port) + path;
}

void HttpsTestServer::Serve(const std::string &path, ServedFile file) {
	std::lock_guard<std::mutex> guard(lock);
	files[path] = std::move(file);
}

// Returns a copy, so the caller can walk it without the lock while requests still arrive.
std::vector<RequestRecord> HttpsTestServer::Requests() {
	std::lock_guard<std::mutex> guard(lock);
	return requests;
}

void HttpsTestServer::ClearRequests() {
	std::lock_guard<std::mutex> guard(lock);
	requests.clear();
}

// An empty path counts the method over all paths.
size_t HttpsTestServer::Count(const std::string &method, const std::string &path) {
	std::lock_guard<std::mutex> guard(lock);
	size_t count = 0;
	for (auto &request : requests) {
		if (request.method == method && (path.empty() || request.path == path)) {
			count++;
		}
	}
	return count;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadWholeFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace httpfs_test
