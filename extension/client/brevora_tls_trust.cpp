/*
 * Finds and checks CA bundle files and compares endpoint texts. The probe looks only at file type,
 * while ValidateCaBundle opens the file and parses certificates with OpenSSL, and raises on the
 * first check that fails. Endpoint comparison splits each text into a scheme-and-host part and a
 * path, because the two follow different case rules.
 */
#include "client/brevora_tls_trust.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace duckdb {

const vector<string> &BrevoraTlsTrust::DefaultCaBundleCandidates() {
	// Built once on first use; the returned reference stays valid for later calls.
	static const vector<string> candidates {"/etc/ssl/certs/ca-certificates.crt",
	                                        "/etc/pki/tls/certs/ca-bundle.crt",
	                                        "/etc/ssl/ca-bundle.pem",
	                                        "/etc/pki/tls/cacert.pem",
	                                        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
	                                        "/etc/ssl/cert.pem"};
	return candidates;
}

string BrevoraTlsTrust::ProbeCaBundle(const vector<string> &candidates) {
	for (auto &path : candidates) {
		struct stat info;
		// stat follows symbolic links, so a link to a regular file qualifies. Neither readability
		// nor content is looked at here.
		if (!path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
			return path;
		}
	}
	return string();
}

string BrevoraTlsTrust::ProbeDefaultCaBundle() {
	return ProbeCaBundle(DefaultCaBundleCandidates());
}

void BrevoraTlsTrust::ValidateCaBundle(const string &path) {
	if (path.empty()) {
		return;
	}
	// A relative bundle would change with the working directory, and with it the trust anchor.
	if (path[0] != '/') {
		throw InvalidInputException("ATTACH brevora: CA_BUNDLE: path must be absolute (got \"%s\"). Use an "
		                            "unambiguous fully-qualified path so the trust anchor is unaffected by "
		                            "working-directory changes.",
		                            path);
	}
	struct stat info;
	if (stat(path.c_str(), &info) != 0) {
		// errno is saved at once, before building the message can overwrite it.
		int error = errno;
		throw InvalidInputException("ATTACH brevora: CA_BUNDLE: cannot stat \"%s\": %s.", path, strerror(error));
	}
	BIO *bio = BIO_new_file(path.c_str(), "r");
	if (!bio) {
		// OpenSSL's error queue belongs to the thread, so an entry left here could surface in a
		// later, unrelated OpenSSL call.
		ERR_clear_error();
		throw InvalidInputException("ATTACH brevora: CA_BUNDLE: cannot open \"%s\" for reading.", path);
	}
	idx_t count = 0;
	// Each call allocates a new certificate that the loop must free. Reading stops at the first
	// failure, so junk after a good certificate is accepted, and a directory that opens still ends
	// with a count of 0.
	while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
		X509_free(certificate);
		count++;
	}
	BIO_free(bio);
	// The read that ends the loop leaves an error on the thread's queue; it is expected.
	ERR_clear_error();
	if (count == 0) {
		throw InvalidInputException(
		    "ATTACH brevora: CA_BUNDLE: \"%s\" does not contain any PEM-encoded X.509 certificate.", path);
	}
}

struct EndpointParts {
	string authority;
	string path;
};

static EndpointParts SplitEndpoint(string text) {
	while (!text.empty() && text.back() == '/') {
		text.pop_back();
	}
	EndpointParts parts;
	auto scheme_end = text.find("://");
	idx_t host_start = 0;
	if (scheme_end != string::npos) {
		if (scheme_end + 3 >= text.size()) {
			parts.authority = text;
			return parts;
		}
		// The search for the path starts behind "://", or the scheme's own slashes would be taken
		// for it.
		host_start = scheme_end + 3;
	}
	auto slash = text.find('/', host_start);
	if (slash == string::npos) {
		parts.authority = text;
	} else {
		parts.authority = text.substr(0, slash);
		parts.path = text.substr(slash);
	}
	return parts;
}

bool BrevoraTlsTrust::EndpointIdentityEquals(const string &a, const string &b) {
	auto left = SplitEndpoint(a);
	auto right = SplitEndpoint(b);
	// Equal sizes are needed before the loop below, which indexes both texts with one counter.
	if (left.authority.size() != right.authority.size() || left.path != right.path) {
		return false;
	}
	for (idx_t i = 0; i < left.authority.size(); i++) {
		char x = left.authority[i];
		char y = right.authority[i];
		// Only A to Z are folded, independent of the locale; other bytes must match exactly. Ports
		// are compared as text, so ":443" differs from no port.
		if (x >= 'A' && x <= 'Z') {
			x = static_cast<char>(x - 'A' + 'a');
		}
		if (y >= 'A' && y <= 'Z') {
			y = static_cast<char>(y - 'A' + 'a');
		}
		if (x != y) {
			return false;
		}
	}
	return true;
}

} // namespace duckdb
