#include "shared_trust_store.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace duckdb {

namespace {

//! What identifies one version of a file: a rewrite in place or a replacement changes it.
struct FileStamp {
	dev_t device = 0;
	ino_t inode = 0;
	off_t size = 0;
	int64_t modified_ns = 0;
	int64_t changed_ns = 0;

	bool operator==(const FileStamp &other) const {
		return device == other.device && inode == other.inode && size == other.size &&
		       modified_ns == other.modified_ns && changed_ns == other.changed_ns;
	}
};

struct CachedStore {
	FileStamp stamp;
	TrustStoreRef store;
};

std::mutex cache_lock;
std::map<std::string, CachedStore> cache;
std::atomic<uint64_t> parse_count {0};

bool Stamp(const std::string &path, FileStamp &out, std::string &error) {
	struct stat info;
	if (stat(path.c_str(), &info) != 0) {
		error = "cannot use the CA file \"" + path + "\": " + strerror(errno);
		return false;
	}
	out.device = info.st_dev;
	out.inode = info.st_ino;
	out.size = info.st_size;
	out.modified_ns = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
	out.changed_ns = int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
	return true;
}

//! The files libcurl reads when told nothing: the bundle and directory it was built with.
void CurlDefaults(std::string &file, std::string &directory) {
	auto info = curl_version_info(CURLVERSION_NOW);
	file = info && info->cainfo ? info->cainfo : "";
	directory = info && info->capath ? info->capath : "";
}

TrustStoreRef Parse(const std::string &file, const std::string &directory, std::string &error) {
	TrustStoreRef store(X509_STORE_new(), X509_STORE_free);
	if (!store) {
		error = "out of memory while loading CA certificates";
		return nullptr;
	}
	ERR_clear_error();
	if (!file.empty() && X509_STORE_load_file(store.get(), file.c_str()) != 1) {
		error = "cannot use the CA file \"" + file + "\": no PEM certificate could be read from it";
		ERR_clear_error();
		return nullptr;
	}
	// A hashed directory is only looked into while a chain is verified, one certificate at a
	// time, so adding it costs nothing here.
	if (!directory.empty() && X509_STORE_load_path(store.get(), directory.c_str()) != 1) {
		error = "cannot use the CA directory \"" + directory + "\"";
		ERR_clear_error();
		return nullptr;
	}
	if (file.empty() && directory.empty() && X509_STORE_set_default_paths(store.get()) != 1) {
		error = "the TLS library's default CA certificates cannot be loaded";
		ERR_clear_error();
		return nullptr;
	}
	// As libcurl does for the stores it builds: an intermediate certificate in the bundle is
	// trusted as an anchor of its own.
	X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
	parse_count++;
	return store;
}

bool IsHttps(const std::string &url) {
	static const char scheme[] = "https://";
	if (url.size() < sizeof(scheme) - 1) {
		return false;
	}
	for (size_t i = 0; i < sizeof(scheme) - 1; i++) {
		if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) {
			return false;
		}
	}
	return true;
}

CURLcode InstallStore(CURL *, void *ssl_ctx, void *store) {
	// The context takes a reference of its own.
	SSL_CTX_set1_cert_store(static_cast<SSL_CTX *>(ssl_ctx), static_cast<X509_STORE *>(store));
	return CURLE_OK;
}

} // namespace

TrustStoreRef SharedTrustStore::Get(const std::string &ca_file, std::string &error) {
	std::string file = ca_file, directory;
	if (file.empty()) {
		CurlDefaults(file, directory);
	}
	FileStamp stamp;
	if (!file.empty() && !Stamp(file, stamp, error)) {
		return nullptr;
	}
	// Held while parsing: threads that open their first connections together wait for one parse
	// instead of each doing its own.
	std::lock_guard<std::mutex> guard(cache_lock);
	auto &cached = cache[ca_file];
	if (cached.store && cached.stamp == stamp) {
		return cached.store;
	}
	auto store = Parse(file, directory, error);
	if (!store) {
		cache.erase(ca_file);
		return nullptr;
	}
	cached.stamp = stamp;
	cached.store = store;
	return store;
}

TrustSetup SharedTrustStore::ForRequest(const std::string &url, const std::string &ca_file) {
	TrustSetup setup;
	setup.ca_file = ca_file;
	setup.store = Get(ca_file, setup.error);
	if (!setup.store && !IsHttps(url)) {
		setup.error.clear();
	}
	return setup;
}

void SharedTrustStore::Apply(CURL *curl, const TrustSetup &setup) {
	if (!setup.store || curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, InstallStore) != CURLE_OK) {
		if (!setup.ca_file.empty()) {
			curl_easy_setopt(curl, CURLOPT_CAINFO, setup.ca_file.c_str());
		}
		return;
	}
	curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
	curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
	curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, static_cast<void *>(setup.store.get()));
}

void SharedTrustStore::ApplyUnverified(CURL *curl) {
	curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
	curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
}

uint64_t SharedTrustStore::ParseCount() {
	return parse_count.load();
}

} // namespace duckdb
