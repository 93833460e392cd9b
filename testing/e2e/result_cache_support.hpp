// What the result-cache end-to-end tests share: a catalog attached with a cache key and a
// cache directory of the test's own, the cache database's alias as the session sees it, and
// the files in the directory.
#pragma once

#include "scan_test_support.hpp"
#include "support/host_runner.hpp"

#include <dirent.h>

#include <algorithm>
#include <stdexcept>

#include <string>
#include <vector>

namespace brevora_cache_test {

inline const std::string CACHE_KEY = "cache-key-for-tests-0123456789abcdef";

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

//! SQL that prints the attached cache database's alias.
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

//! Stores `statement` once and answers the alias its cache database is attached under.
inline std::string StoreAndGetAlias(brevora_fake::FakeServer &server, const std::string &dir,
                                    const std::string &statement) {
	auto result = brevora_test::RunSql(CachePrelude(server, dir) + Cached(statement) + ALIAS_QUERY);
	if (result.exit_code != 0) {
		throw std::runtime_error(result.err);
	}
	auto lines = brevora_test::Lines(result.out);
	return lines.empty() ? std::string() : lines.back();
}

inline std::string MetaCount(const std::string &alias) {
	return "SELECT count(*) FROM \"" + alias + "\".__qc_meta;\n";
}

} // namespace brevora_cache_test
