// HTTP requests from tests to the fake server, over the server's own TLS trust.
#include "support/fake_server.hpp"

#include <httplib.h>

#include <cctype>
#include <stdexcept>

namespace brevora_fake {

namespace {

std::string Lower(std::string text) {
	for (auto &c : text) {
		// The cast matters because tolower is undefined for negative values, which a plain char
		// can hold.
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	return text;
}

} // namespace

// Returns whatever status the server answers, errors included. It throws only when no answer
// arrives or the method is unsupported.
HttpAnswer HttpRequest(const FakeServer &server, const std::string &method, const std::string &target,
                       const std::string &body, const std::map<std::string, std::string> &headers) {
	std::string path = target;
	// Accepts a full URL on this server as well as a bare path, since the client below already
	// knows the endpoint: the endpoint followed by "/x" becomes "/x".
	if (path.rfind(server.Endpoint(), 0) == 0) {
		path = path.substr(server.Endpoint().size());
	}
	httplib::Client client(server.Endpoint());
	if (!server.CaBundle().empty()) {
		client.set_ca_cert_path(server.CaBundle().c_str());
		client.enable_server_certificate_verification(true);
	}
	client.set_connection_timeout(30);
	client.set_read_timeout(120);
	httplib::Headers sent;
	for (auto &header : headers) {
		sent.emplace(header.first, header.second);
	}
	// This lookup is case-sensitive, so "content-type" would not replace the JSON default.
	auto type = headers.count("Content-Type") ? headers.at("Content-Type") : std::string("application/json");
	// httplib has a separate function for each method, so the name is dispatched here. GET and
	// HEAD ignore the body argument.
	auto send = [&]() -> httplib::Result {
		if (method == "GET") {
			return client.Get(path, sent);
		} else if (method == "HEAD") {
			return client.Head(path, sent);
		} else if (method == "POST") {
			return client.Post(path, sent, body, type);
		} else if (method == "PUT") {
			return client.Put(path, sent, body, type);
		} else if (method == "PATCH") {
			return client.Patch(path, sent, body, type);
		} else if (method == "DELETE") {
			return client.Delete(path, sent, body, type);
		}
		throw std::invalid_argument("unsupported method " + method);
	};
	auto result = send();
	if (!result) {
		throw std::runtime_error(method + " " + path + " failed: " + httplib::to_string(result.error()));
	}
	HttpAnswer answer;
	answer.status = result->status;
	answer.body = result->body;
	for (auto &header : result->headers) {
		// Lower-case names let callers look a header up by one spelling. If a header is repeated,
		// the last value wins.
		answer.headers[Lower(header.first)] = header.second;
	}
	return answer;
}

// Stricter than HttpRequest: a status outside 200 to 299 throws, with the answer's body in the
// message so a failing test shows the server's reason.
std::string FakeServer::Control(const std::string &method, const std::string &path, const std::string &body) {
	auto answer = HttpRequest(*this, method, path, body);
	if (answer.status < 200 || answer.status > 299) {
		throw std::runtime_error("control " + method + " " + path + " answered " + std::to_string(answer.status) +
		                         ": " + answer.body);
	}
	return answer.body;
}

} // namespace brevora_fake
