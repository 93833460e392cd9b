// Cache directory choice, derived names, keys, aliases and file names, and the settings field
// of the cache key.
#include "cache/brevora_cache_key.hpp"
#include "cache/brevora_cache_names.hpp"
#include "cache/brevora_result_cache.hpp"

#include "duckdb/common/local_file_system.hpp"

#include <gtest/gtest.h>

using namespace duckdb;

namespace {

// Passes the key's length explicitly, so the secret is taken by size and not up to a terminating
// zero.
shared_ptr<BrevoraResultCacheOwner> Owner(const string &endpoint, int64_t principal, int64_t role, const string &key) {
	return make_shared_ptr<BrevoraResultCacheOwner>(endpoint, principal, role, SecretBuffer(key.data(), key.size()));
}

TEST(BrevoraCacheNames, DirectoryComesFromTheSettingOrTheEnvironmentInOrder) {
	// The cases follow the order of precedence: the setting wins over the environment and is used
	// without the "/brevora" suffix, and a variable that is set but empty is skipped like a
	// missing one. With nothing usable the result is empty.
	struct Case {
		string setting;
		std::map<string, string> environment;
		string expected;
	} cases[] = {
	    {"/x/y", {{"XDG_CACHE_HOME", "/xdg"}}, "/x/y"},
	    {"", {{"XDG_CACHE_HOME", "/xdg"}, {"HOME", "/home/u"}, {"LOCALAPPDATA", "/l"}}, "/xdg/brevora"},
	    {"", {{"XDG_CACHE_HOME", ""}, {"HOME", "/home/u"}, {"LOCALAPPDATA", "/l"}}, "/home/u/.cache/brevora"},
	    {"", {{"LOCALAPPDATA", "/l"}}, "/l/brevora"},
	    {"", {{"HOME", ""}}, ""},
	};
	for (auto &c : cases) {
		auto lookup = [&](const char *name) {
			auto found = c.environment.find(name);
			return found == c.environment.end() ? string() : found->second;
		};
		EXPECT_EQ(ChooseCacheDirectory(c.setting, lookup), c.expected) << c.setting;
	}
}

TEST(BrevoraCacheNames, NamesAndKeysFollowTheOwnerAndApplication) {
	auto owner = Owner("https://h:1", 7, 9, "key-one");
	auto name = DeriveDatabaseName(*owner, "");
	// The name keeps 16 bytes of the digest, which makes 32 hex characters.
	EXPECT_EQ(name.size(), 32u);
	EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), string::npos);
	EXPECT_EQ(name, DeriveDatabaseName(*Owner("https://h:1", 7, 9, "key-one"), ""));
	EXPECT_NE(name, DeriveDatabaseName(*owner, "app"));
	// Each of these owners differs from the first in a single field, so a field left out of the
	// derived name would show up as an equal name. The role -9 checks that the sign counts.
	for (auto &other : {Owner("https://h:2", 7, 9, "key-one"), Owner("https://h:1", 8, 9, "key-one"),
	                    Owner("https://h:1", 7, -9, "key-one"), Owner("https://h:1", 7, 9, "key-two")}) {
		EXPECT_NE(name, DeriveDatabaseName(*other, "")) << other->endpoint;
		EXPECT_FALSE(owner->Equals(*other));
	}
	auto key = DeriveEncryptionKey(*owner);
	EXPECT_EQ(key.size(), 64u);
	// Endpoint, principal and role do not enter the encryption key; the cache key alone decides
	// it.
	EXPECT_EQ(key, DeriveEncryptionKey(*Owner("https://other", 1, 2, "key-one"))) << "one key per cache key";
	EXPECT_NE(key, DeriveEncryptionKey(*Owner("https://h:1", 7, 9, "key-two")));
	// Name and key come from the same secret under different labels, and the name appears in file
	// names, so it must not reveal a part of the key.
	EXPECT_EQ(key.find(name), string::npos);

	auto alias = CacheDatabaseAlias(name, "/a");
	// 13 characters of prefix, 32 of name, one underscore and 16 of the directory's hash make 62.
	EXPECT_EQ(alias.size(), 62u);
	EXPECT_EQ(alias.rfind("__brevora_qc_" + name + "_", 0), 0u);
	EXPECT_NE(alias, CacheDatabaseAlias(name, "/b"));
	LocalFileSystem fs;
	// Index 0 is the main file and gets no suffix; 7 is the highest spill index.
	EXPECT_EQ(CacheDatabasePath(fs, "/d", name, 0), "/d/brevora-qc2-" + name + ".db");
	EXPECT_EQ(CacheDatabasePath(fs, "/d", name, 7), "/d/brevora-qc2-" + name + "-s7.db");
}

TEST(BrevoraCacheNames, SettingsFieldListsOnlyResultChangingDifferences) {
	unordered_map<string, string> defaults {{"default_order", "ASCENDING"}, {"threads", "8"},
	                                        {"integer_division", "false"}, {"memory_limit", "1 GiB"},
	                                        {"TimeZone", "UTC"}};
	// Nothing is listed: default_order equals its default, threads and memory_limit are ignored by
	// name, brevora_cache_dir by prefix, and unknown_ext has no default to compare with.
	EXPECT_EQ(DescribeSettingDifferences({{"default_order", "ASCENDING"}, {"threads", "3"}, {"memory_limit", "2 GiB"},
	                                      {"brevora_cache_dir", "/x"}, {"unknown_ext", "1"}},
	                                     defaults),
	          "");
	// The input has integer_division first, so the expected text also proves the sorting.
	EXPECT_EQ(DescribeSettingDifferences({{"integer_division", "true"}, {"default_order", "DESC"}, {"threads", "3"},
	                                      {"TimeZone", "UTC"}},
	                                     defaults),
	          "13:default_order4:DESC16:integer_division4:true");
}

} // namespace
