/*
 * Finds a CA bundle by walking a fixed list of paths and returning the first that stat reports as
 * a regular file. The order of the list therefore decides when several exist.
 */
#include "brevora_tls_trust.hpp"

#include <sys/stat.h>

namespace duckdb {

const vector<string> &BrevoraTlsTrust::DefaultCaBundleCandidates() {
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
		// stat follows symbolic links, so a link to a regular file counts, while a directory does
		// not.
		if (!path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
			return path;
		}
	}
	return string();
}

string BrevoraTlsTrust::ProbeDefaultCaBundle() {
	return ProbeCaBundle(DefaultCaBundleCandidates());
}

} // namespace duckdb
