// The object storage behind the server: objects are files under a private directory, reached
// by clients only through presigned URLs. A URL carries its method's HMAC signature and an
// expiry; anything altered or expired is refused with 403.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fake {

struct ObjectInfo {
	int64_t size = 0;
	std::string etag; // quoted, as in the ETag header
	int64_t last_modified = 0;
	int64_t gets = 0, heads = 0, puts = 0;
};

class ObjectStore {
public:
	explicit ObjectStore(std::string root);

	//! Object path clients see for a key ("s3://" + key), and the way back ("" when foreign).
	static std::string PathOfKey(const std::string &key);
	static std::string KeyOfPath(const std::string &path);

	std::string LocalPath(const std::string &key) const;
	//! Records an object whose file was written at LocalPath(key); computes size and ETag.
	ObjectInfo Register(const std::string &key);
	void Put(const std::string &key, const std::string &bytes);
	bool Lookup(const std::string &key, ObjectInfo &out);
	void CountAccess(const std::string &key, const std::string &method);
	std::map<std::string, ObjectInfo> Objects();

	//! A presigned URL for `method` on `key`, valid `lifetime` seconds from `now`.
	std::string Sign(const std::string &endpoint, const std::string &method, const std::string &key, int64_t now,
	                 int64_t lifetime) const;
	//! Checks the signature query parameters of a request. Empty when valid, else the reason.
	std::string Verify(const std::string &method, const std::string &key, const std::string &amz_date,
	                   const std::string &expires, const std::string &signature, int64_t now) const;

private:
	std::string Signature(const std::string &method, const std::string &key, const std::string &amz_date,
	                      const std::string &expires) const;

	std::string root_;
	std::vector<unsigned char> secret_;
	std::mutex mutex_;
	std::map<std::string, ObjectInfo> objects_;
};

//! "20261217T031500Z" and back.
std::string AmzDate(int64_t unix_seconds);
int64_t ParseAmzDate(const std::string &text);
//! "2026-12-17T03:15:00Z", or with a "+HH:MM" / "-HH:MM" offset when offset_minutes is not 0.
std::string Iso8601(int64_t unix_seconds, int offset_minutes = 0);
//! "Thu, 17 Dec 2026 03:15:00 GMT".
std::string HttpDate(int64_t unix_seconds);
int64_t NowSeconds();

} // namespace fake
