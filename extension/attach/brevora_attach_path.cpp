/*
 * Sorts an attach path into nothing, a secret name or an https endpoint, and judges hosts purely
 * by their text, with no name lookup. A path without the brevora prefix comes back as kind None,
 * not as an error. An endpoint's value keeps its port, so EndpointHost has to cut that off before
 * IsLoopbackHost can judge the host.
 */
#include "attach/brevora_attach_path.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"

namespace duckdb {

static constexpr const char *ATTACH_PREFIX = "brevora:";

BrevoraAttachPath ParseAttachPath(const string &path) {
	BrevoraAttachPath result;
	auto prefix_length = strlen(ATTACH_PREFIX);
	// Only the prefix is compared without regard to case: "BREVORA:Prod" still yields the name
	// "Prod".
	if (path.size() < prefix_length || StringUtil::Lower(path.substr(0, prefix_length)) != ATTACH_PREFIX) {
		return result;
	}
	auto rest = path.substr(prefix_length);
	if (rest.empty()) {
		return result;
	}
	if (!StringUtil::StartsWith(rest, "//")) {
		result.kind = AttachPathKind::SecretName;
		result.value = rest;
		return result;
	}
	auto host = rest.substr(2);
	// Drops a single trailing slash: "h/" becomes "h", "h//" keeps one and is refused below, and
	// "/" becomes empty.
	if (!host.empty() && host.back() == '/') {
		host.pop_back();
	}
	if (host.empty()) {
		throw InvalidInputException("ATTACH brevora: URL form requires a host (got \"%s\").", path);
	}
	if (host.find_first_of("/?#") != string::npos) {
		throw InvalidInputException("ATTACH brevora: URL form accepts only `brevora://host[:port]` (got \"%s\"). Put "
		                            "the catalog name on the CATALOG attach option, and tokens on a SECRET \xE2\x80\x94 "
		                            "never in the URL.",
		                            path);
	}
	result.kind = AttachPathKind::Endpoint;
	// The port stays as written, even ":443", because FindSecretByEndpoint compares this text with
	// the secret's endpoint.
	result.value = "https://" + StringUtil::Lower(host);
	return result;
}

string GetAttachOption(const unordered_map<string, Value> &options, const string &name) {
	for (auto &entry : options) {
		// The map's own lookup is case-sensitive, so the entries are scanned instead.
		if (StringUtil::CIEquals(entry.first, name)) {
			return entry.second.IsNull() ? string() : entry.second.ToString();
		}
	}
	return string();
}

string EndpointHost(const string &endpoint) {
	auto scheme = endpoint.find("://");
	size_t start = scheme == string::npos ? 0 : scheme + 3;
	size_t end = start;
	bool in_brackets = false;
	for (; end < endpoint.size(); end++) {
		char c = endpoint[end];
		if (c == '/' || c == '?' || c == '#') {
			break;
		}
		if (c == '[') {
			in_brackets = true;
		} else if (c == ']') {
			// Colons inside brackets belong to the address: "[::1]:9000" stops at the colon after
			// "]" and gives "[::1]".
			in_brackets = false;
		} else if (c == ':' && !in_brackets) {
			break;
		}
	}
	return StringUtil::Lower(endpoint.substr(start, end - start));
}

//! Four decimal parts of 1 to 3 digits, each at most 255.
static bool ParseIpv4(const string &host, uint8_t &first_octet) {
	int parts = 0;
	size_t position = 0;
	while (true) {
		size_t digits = 0;
		int value = 0;
		// Takes up to four digits so that a fourth is seen and refused, as in "0127", while value
		// cannot exceed 9999.
		while (position < host.size() && isdigit(static_cast<unsigned char>(host[position])) && digits < 4) {
			value = value * 10 + (host[position] - '0');
			position++;
			digits++;
		}
		if (digits == 0 || digits > 3 || value > 255) {
			return false;
		}
		if (parts == 0) {
			first_octet = static_cast<uint8_t>(value);
		}
		parts++;
		if (position == host.size()) {
			return parts == 4;
		}
		if (host[position] != '.' || parts == 4) {
			return false;
		}
		position++;
	}
}

bool IsLoopbackHost(const string &host) {
	auto lowered = StringUtil::Lower(host);
	if (lowered == "localhost" || lowered == "::1" || lowered == "[::1]") {
		return true;
	}
	uint8_t first_octet = 0;
	// ParseIpv4 sets first_octet before it has checked the later parts, so the octet counts only
	// when it returns true.
	return ParseIpv4(lowered, first_octet) && first_octet == 127;
}

} // namespace duckdb
