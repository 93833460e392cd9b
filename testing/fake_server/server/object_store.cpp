/*
 * Keeps each object as a file under the root directory, with an in-memory index of size, ETag and
 * access counts, and signs and checks the URLs that lead to them. Put writes the file and then
 * calls Register, which hashes it and fills the index entry; a file written by other means needs
 * its own Register call. Sign and Verify both go through Signature with one random key drawn at
 * construction, so a URL from one ObjectStore fails in another. The mutex guards the index, while
 * file reads and writes happen outside it. The free functions at the end convert between Unix
 * seconds and the date texts used in URLs, headers and JSON.
 */
#include "object_store.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fake {

namespace {

const char *kBucketScheme = "s3://";

std::string Hex(const unsigned char *data, size_t size) {
	static const char *digits = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < size; i++) {
		out += digits[data[i] >> 4];
		out += digits[data[i] & 15];
	}
	return out;
}

void MakeParents(const std::string &path) {
	// The search starts at 1 to skip the root slash: "/a/b/c" makes "/a" and "/a/b" but not "c".
	// Results of mkdir are ignored because the directories usually exist; a real failure shows up
	// when the file is opened.
	for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
		mkdir(path.substr(0, pos).c_str(), 0755);
	}
}

// Signatures are compared in full whatever the first differing byte, so their timing says
// nothing about the expected value.
bool SameText(const std::string &a, const std::string &b) {
	if (a.size() != b.size()) {
		return false;
	}
	unsigned char diff = 0;
	for (size_t i = 0; i < a.size(); i++) {
		// Differences pile up in diff, so one unequal byte anywhere leaves it nonzero.
		diff |= static_cast<unsigned char>(a[i] ^ b[i]);
	}
	return diff == 0;
}

} // namespace

ObjectStore::ObjectStore(std::string root) : root_(std::move(root)), secret_(32) {
	if (RAND_bytes(secret_.data(), static_cast<int>(secret_.size())) != 1) {
		throw std::runtime_error("could not draw the URL signing key");
	}
}

std::string ObjectStore::PathOfKey(const std::string &key) {
	return kBucketScheme + key;
}

std::string ObjectStore::KeyOfPath(const std::string &path) {
	if (path.rfind(kBucketScheme, 0) != 0) {
		return "";
	}
	return path.substr(strlen(kBucketScheme));
}

std::string ObjectStore::LocalPath(const std::string &key) const {
	return root_ + "/" + key;
}

ObjectInfo ObjectStore::Register(const std::string &key) {
	auto local = LocalPath(key);
	std::ifstream in(local, std::ios::binary);
	if (!in) {
		throw std::runtime_error("object file missing: " + local);
	}
	std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int digest_size = 0;
	EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr);
	// The file is read and hashed before the lock is taken, so a large object does not hold up
	// other lookups.
	std::lock_guard<std::mutex> guard(mutex_);
	// An existing entry is reused, so overwriting an object keeps its access counts.
	auto &info = objects_[key];
	info.size = static_cast<int64_t>(bytes.size());
	// The first 16 of the 32 digest bytes become 32 hex digits, 34 characters with the quotes.
	// Equal bytes give equal ETags.
	info.etag = "\"" + Hex(digest, 16) + "\"";
	info.last_modified = NowSeconds();
	return info;
}

void ObjectStore::Put(const std::string &key, const std::string &bytes) {
	auto local = LocalPath(key);
	MakeParents(local);
	{
		// The inner scope closes the stream, so buffered bytes reach the file before Register
		// reads it back.
		std::ofstream out(local, std::ios::binary | std::ios::trunc);
		out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
		if (!out) {
			throw std::runtime_error("could not write object " + key);
		}
	}
	Register(key);
}

// On a miss, out is left as it was; on a hit the caller gets a copy made under the lock.
bool ObjectStore::Lookup(const std::string &key, ObjectInfo &out) {
	std::lock_guard<std::mutex> guard(mutex_);
	auto it = objects_.find(key);
	if (it == objects_.end()) {
		return false;
	}
	out = it->second;
	return true;
}

void ObjectStore::CountAccess(const std::string &key, const std::string &method) {
	std::lock_guard<std::mutex> guard(mutex_);
	auto &info = objects_[key];
	if (method == "GET") {
		info.gets++;
	} else if (method == "HEAD") {
		info.heads++;
	} else if (method == "PUT") {
		info.puts++;
	}
}

std::map<std::string, ObjectInfo> ObjectStore::Objects() {
	// Returning a copy lets callers loop over it while requests go on counting.
	std::lock_guard<std::mutex> guard(mutex_);
	return objects_;
}

std::string ObjectStore::Signature(const std::string &method, const std::string &key, const std::string &amz_date,
                                   const std::string &expires) const {
	// A HEAD is allowed wherever a GET is, as object stores do.
	std::string signed_method = method == "HEAD" ? "GET" : method;
	// Newlines keep the fields apart, so text cannot move from one to the next unnoticed. The
	// endpoint is not part of the signed text.
	std::string text = signed_method + "\n" + key + "\n" + amz_date + "\n" + expires;
	unsigned char mac[EVP_MAX_MD_SIZE];
	unsigned int mac_size = 0;
	HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
	     reinterpret_cast<const unsigned char *>(text.data()), text.size(), mac, &mac_size);
	return Hex(mac, mac_size);
}

std::string ObjectStore::Sign(const std::string &endpoint, const std::string &method, const std::string &key,
                              int64_t now, int64_t lifetime) const {
	auto date = AmzDate(now);
	auto expires = std::to_string(lifetime);
	// The parameter names follow the S3 form, but the signature is this class's own HMAC over four
	// fields. X-Amz-Expires is a duration in seconds, not a point in time.
	return endpoint + "/storage/" + key + "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Date=" + date +
	       "&X-Amz-Expires=" + expires + "&X-Amz-Signature=" + Signature(method, key, date, expires);
}

std::string ObjectStore::Verify(const std::string &method, const std::string &key, const std::string &amz_date,
                                const std::string &expires, const std::string &signature, int64_t now) const {
	if (amz_date.empty() || expires.empty() || signature.empty()) {
		return "Request is missing its signature";
	}
	// This comes before any parsing, so date and lifetime are interpreted only once the signature
	// has matched.
	if (!SameText(signature, Signature(method, key, amz_date, expires))) {
		return "The request signature we calculated does not match the signature you provided";
	}
	int64_t issued = ParseAmzDate(amz_date);
	int64_t lifetime = 0;
	try {
		lifetime = std::stoll(expires);
	} catch (...) {
		return "X-Amz-Expires is not a number";
	}
	// The end is exclusive: issued at 1000 with lifetime 900, a URL passes at 1899 and is refused
	// at 1900. ParseAmzDate gives 0 for an unreadable date, which is refused here too.
	if (issued <= 0 || now >= issued + lifetime) {
		return "Request has expired";
	}
	return "";
}

int64_t NowSeconds() {
	return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
	    .count();
}

std::string AmzDate(int64_t unix_seconds) {
	time_t t = static_cast<time_t>(unix_seconds);
	struct tm parts;
	gmtime_r(&t, &parts);
	char buffer[32];
	strftime(buffer, sizeof(buffer), "%Y%m%dT%H%M%SZ", &parts);
	return buffer;
}

int64_t ParseAmzDate(const std::string &text) {
	struct tm parts;
	// strptime sets only the fields it parses, so the rest must start at zero.
	memset(&parts, 0, sizeof(parts));
	auto end = strptime(text.c_str(), "%Y%m%dT%H%M%SZ", &parts);
	if (!end || *end != '\0') {
		return 0;
	}
	// timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
	return static_cast<int64_t>(timegm(&parts));
}

std::string Iso8601(int64_t unix_seconds, int offset_minutes) {
	// Shifting the instant and formatting it as UTC gives the local clock time: 03:15 UTC with
	// offset 330 prints 08:45 and "+05:30".
	time_t t = static_cast<time_t>(unix_seconds + int64_t(offset_minutes) * 60);
	struct tm parts;
	gmtime_r(&t, &parts);
	char buffer[40];
	strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S", &parts);
	std::string out = buffer;
	if (offset_minutes == 0) {
		return out + "Z";
	}
	// The sign is printed once, so the division needs a positive number: -90 gives "-01:30".
	int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
	char zone[16];
	snprintf(zone, sizeof(zone), "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
	return out + zone;
}

std::string HttpDate(int64_t unix_seconds) {
	time_t t = static_cast<time_t>(unix_seconds);
	struct tm parts;
	gmtime_r(&t, &parts);
	char buffer[64];
	strftime(buffer, sizeof(buffer), "%a, %d %b %Y %H:%M:%S GMT", &parts);
	return buffer;
}

} // namespace fake
