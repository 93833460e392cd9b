/*
 * Collects the status line and headers of an HTTP answer and interprets them. AddLine is fed lines
 * in order and resets the state at each status line; the lookups and number parsers then read what
 * was stored. Names are lowercased both when stored and when looked up, which makes lookups
 * case-insensitive, and malformed numbers become -1.
 */
#include "http_response_head.hpp"

#include <cctype>

namespace duckdb {

namespace {

std::string Trim(const std::string &text) {
	size_t begin = 0;
	// The cast matters here and in Lower: passing a negative char to the <cctype> functions is
	// undefined.
	size_t end = text.size();
	while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
		begin++;
	}
	while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
		end--;
	}
	return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
	for (auto &c : text) {
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	return text;
}

// A run of decimal digits that fits in a signed 64-bit number; -1 for anything else.
int64_t ParseCount(const std::string &text) {
	// Eighteen digits stay below the signed 64-bit limit, so the loop cannot overflow. A longer
	// text is refused even if leading zeros make its value small.
	if (text.empty() || text.size() > 18) {
		return -1;
	}
	int64_t value = 0;
	for (auto c : text) {
		if (c < '0' || c > '9') {
			return -1;
		}
		value = value * 10 + (c - '0');
	}
	return value;
}

} // namespace

void HttpResponseHead::AddLine(const std::string &raw_line) {
	auto line = Trim(raw_line);
	// The blank line that ends the headers is skipped, leaving the gathered answer in place.
	if (line.empty()) {
		return;
	}
	if (line.compare(0, 5, "HTTP/") == 0) {
		status = 0;
		reason.clear();
		headers.clear();
		auto first_space = line.find(' ');
		if (first_space == std::string::npos) {
			return;
		}
		auto code_end = line.find(' ', first_space + 1);
		// The code lies between the first and second space, the reason after it: "HTTP/1.1 403
		// Access Denied Here" gives 403 and "Access Denied Here". "HTTP/2 403" has no second
		// space, so the reason stays empty.
		auto code = line.substr(first_space + 1, code_end == std::string::npos ? std::string::npos
		                                                                      : code_end - first_space - 1);
		auto parsed = ParseCount(code);
		status = parsed < 0 || parsed > 999 ? 0 : static_cast<int>(parsed);
		if (code_end != std::string::npos) {
			reason = Trim(line.substr(code_end + 1));
		}
		return;
	}
	auto colon = line.find(':');
	if (colon == std::string::npos || colon == 0) {
		return;
	}
	// The split is at the first colon, so later ones stay in the value: "X-Value: a:b:c" stores
	// "a:b:c" under "x-value".
	headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
}

// An absent header and one with an empty value both give an empty string; HasHeader tells them
// apart.
std::string HttpResponseHead::Header(const std::string &name) const {
	auto entry = headers.find(Lower(name));
	return entry == headers.end() ? std::string() : entry->second;
}

bool HttpResponseHead::HasHeader(const std::string &name) const {
	return headers.find(Lower(name)) != headers.end();
}

std::string HttpResponseHead::StatusText() const {
	auto text = reason.empty() ? StandardReason(status) : reason;
	auto result = "HTTP " + std::to_string(status);
	return text.empty() ? result : result + " " + text;
}

int64_t HttpResponseHead::ContentRangeTotal() const {
	auto value = Header("content-range");
	auto slash = value.rfind('/');
	if (Lower(value).compare(0, 6, "bytes ") != 0 || slash == std::string::npos) {
		return -1;
	}
	return ParseCount(Trim(value.substr(slash + 1)));
}

int64_t HttpResponseHead::ContentRangeStart() const {
	auto value = Header("content-range");
	auto dash = value.find('-');
	if (Lower(value).compare(0, 6, "bytes ") != 0 || dash == std::string::npos) {
		return -1;
	}
	// The prefix has no dash in its six characters, so `dash` is at least 6 and the length cannot
	// wrap. "bytes 10-19/1234" gives 10.
	return ParseCount(Trim(value.substr(6, dash - 6)));
}

int64_t HttpResponseHead::ContentLength() const {
	return ParseCount(Header("content-length"));
}

std::string HttpResponseHead::StandardReason(int status) {
	switch (status) {
	case 200:
		return "OK";
	case 206:
		return "Partial Content";
	case 301:
		return "Moved Permanently";
	case 302:
		return "Found";
	case 304:
		return "Not Modified";
	case 307:
		return "Temporary Redirect";
	case 308:
		return "Permanent Redirect";
	case 400:
		return "Bad Request";
	case 401:
		return "Unauthorized";
	case 403:
		return "Forbidden";
	case 404:
		return "Not Found";
	case 405:
		return "Method Not Allowed";
	case 408:
		return "Request Timeout";
	case 409:
		return "Conflict";
	case 410:
		return "Gone";
	case 412:
		return "Precondition Failed";
	case 416:
		return "Range Not Satisfiable";
	case 429:
		return "Too Many Requests";
	case 500:
		return "Internal Server Error";
	case 501:
		return "Not Implemented";
	case 502:
		return "Bad Gateway";
	case 503:
		return "Service Unavailable";
	case 504:
		return "Gateway Timeout";
	default:
		return "";
	}
}

} // namespace duckdb
