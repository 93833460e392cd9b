// What the result-cache end-to-end tests share: a catalog attached with a cache key and a
// cache directory of the test's own, the files in the directory, and a look inside the cache
// file from a process of its own (the file opened read-only with the key the extension derives).
#pragma once

#include "scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <dirent.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <stdexcept>

#include <string>
#include <vector>

namespace brevora_cache_test {

inline const std::string CACHE_KEY = "cache-key-for-tests-0123456789abcdef";
//! A small statement of the sample catalog and its rows.
inline const std::string NAMES_QUERY = "SELECT name FROM b.main.customers ORDER BY id";
inline const std::string NAMES_ROWS = "Ada\nGrace\nEdsger\nBarbara\nNiklaus\n";

//! Secret "s" with a cache key (or none), catalog "b", the data CA and the cache directory.
inline std::string CachePrelude(brevora_fake::FakeServer &server, const std::string &dir,
                                const std::string &cache_key = CACHE_KEY) {
	std::string extra = cache_key.empty() ? "" : ", CACHE_KEY '" + cache_key + "'";
	return server.CreateSecretSql("s", extra) + server.AttachSql("s", "b") + "SET ca_cert_file = '" +
	       server.CaBundle() + "';\nSET brevora_cache_dir = '" + dir + "';\n";
}

inline std::string Cached(const std::string &statement) {
	std::string quoted;
	for (auto c : statement) {
		quoted += c;
		if (c == '\'') {
			quoted += '\'';
		}
	}
	return "SELECT * FROM brevora_cached('" + quoted + "');\n";
}

//! SQL that prints every cache database the user's session sees (none: the cache keeps its
//! files in an engine instance of its own).
inline const char *const ALIAS_QUERY =
    "SELECT database_name FROM duckdb_databases() WHERE starts_with(database_name, '__brevora_qc_');\n";

inline std::vector<std::string> FilesIn(const std::string &dir) {
	std::vector<std::string> names;
	if (auto handle = opendir(dir.c_str())) {
		while (auto entry = readdir(handle)) {
			std::string name = entry->d_name;
			if (name != "." && name != "..") {
				names.push_back(name);
			}
		}
		closedir(handle);
	}
	std::sort(names.begin(), names.end());
	return names;
}

//! The cache file's encryption key as the extension derives it from the secret's cache key.
inline std::string DerivedFileKey(const std::string &cache_key = CACHE_KEY) {
	const std::string label = "brevora result cache encryption key v2";
	const std::string message = std::to_string(label.size()) + ":" + label;
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	HMAC(EVP_sha256(), cache_key.data(), static_cast<int>(cache_key.size()),
	     reinterpret_cast<const unsigned char *>(message.data()), message.size(), digest, &length);
	static const char DIGITS[] = "0123456789abcdef";
	std::string hex;
	for (unsigned int i = 0; i < length; i++) {
		hex += DIGITS[digest[i] >> 4];
		hex += DIGITS[digest[i] & 0x0F];
	}
	return hex;
}

//! The main cache file of the directory (not a spill copy), or empty.
inline std::string MainCacheFile(const std::string &dir) {
	for (auto &name : FilesIn(dir)) {
		if (name.rfind("brevora-qc2-", 0) == 0 && name.find("-s") == std::string::npos &&
		    name.size() > 3 && name.substr(name.size() - 3) == ".db") {
			return dir + "/" + name;
		}
	}
	return std::string();
}

//! Runs `sql` on the directory's cache file, opened read-only as "qc" in a process of its own.
inline brevora_test::ProcessResult CacheFileSql(const std::string &dir, const std::string &sql) {
	return brevora_test::RunSql("ATTACH '" + MainCacheFile(dir) + "' AS qc (ENCRYPTION_KEY '" + DerivedFileKey() +
	                            "', READ_ONLY);\n" + sql);
}

//! The number of entries in the directory's cache file.
inline std::string CacheEntryCount(const std::string &dir) {
	auto result = CacheFileSql(dir, "SELECT count(*) FROM qc.__qc_meta;\n");
	if (result.exit_code != 0) {
		throw std::runtime_error(result.err);
	}
	return brevora_test::Lines(brevora_test::Rows(result.out)).back();
}

} // namespace brevora_cache_test
