// An HTTPS server for the tests, on 127.0.0.1 with a certificate from a CA made for the test run
// (or a plain http one, to test what crosses between the two).
// It serves files from memory with ETag and Last-Modified, answers ranges with 206, and records
// every request it answers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace httpfs_test {

//! A CA and a server certificate for 127.0.0.1 that it signs, made with the openssl tool.
struct TestCertificates {
	std::string ca_file;
	std::string cert_file;
	std::string key_file;

	//! Creates them in `dir`; throws when openssl fails.
	static TestCertificates Create(const std::string &dir, const std::string &name);
};

struct ServedFile {
	std::string content;
	std::string etag;
	std::string last_modified;
	//! When non-zero, every request is answered with this status and a short text body.
	int status = 0;
	//! When non-zero, HEAD requests alone are answered with this status.
	int head_status = 0;
	//! Answer 200 with the whole body even when a range is asked for.
	bool ignore_range = false;
	//! When non-empty, every request is answered with 302 to this URL.
	std::string redirect_to;
};

struct RequestRecord {
	std::string method;
	std::string path;
	std::string range;
	int status = 0;
};

class HttpsTestServer {
public:
	explicit HttpsTestServer(const TestCertificates &certificates);
	//! A plain http server.
	HttpsTestServer();
	~HttpsTestServer();

	int Port() const {
		return port;
	}
	std::string Url(const std::string &path) const;

	void Serve(const std::string &path, ServedFile file);
	std::vector<RequestRecord> Requests();
	void ClearRequests();
	//! How many requests with this method (and path, when given) were answered.
	size_t Count(const std::string &method, const std::string &path = "");

private:
	void Start();

	std::unique_ptr<httplib::Server> server;
	std::string scheme;
	std::thread thread;
	int port = 0;
	std::mutex lock;
	std::map<std::string, ServedFile> files;
	std::vector<RequestRecord> requests;
};

//! The whole content of a file.
std::string ReadWholeFile(const std::string &path);

} // namespace httpfs_test
