#include "cache/brevora_cache_names.hpp"

#include "cache/brevora_cache_text.hpp"
#include "cache/store/brevora_private_file_system.hpp"
#include "cache/brevora_result_cache.hpp"
#include "duckdb/common/file_system.hpp"
#include "duckdb/common/string_util.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <cstdlib>

namespace duckdb {

namespace {

// Changing either label gives every account new files or new keys: they must stay as they are
// in every build that is to read cache files written earlier.
const char *const NAME_LABEL = "brevora result cache db name v2\n";          // 32 bytes
const char *const KEY_LABEL = "brevora result cache encryption key v2";      // 38 bytes
static_assert(sizeof("brevora result cache db name v2\n") - 1 == 32, "name label length");
static_assert(sizeof("brevora result cache encryption key v2") - 1 == 38, "key label length");

const char *const CURRENT_PREFIX = "brevora-qc2-";
const char *const OLDER_PREFIX = "brevora-qc-";

string HmacHex(const BrevoraResultCacheOwner &owner, const string &message, idx_t bytes) {
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	if (!HMAC(EVP_sha256(), owner.cache_key.Data(), NumericCast<int>(owner.cache_key.Size()),
	          reinterpret_cast<const unsigned char *>(message.data()), message.size(), digest, &length) ||
	    length < bytes) {
		OPENSSL_cleanse(digest, sizeof(digest));
		throw IOException("Brevora query cache: HMAC-SHA-256 failed");
	}
	auto hex = HexLower(digest, bytes);
	OPENSSL_cleanse(digest, sizeof(digest));
	return hex;
}

// The one name of an existing folder: links, ".", "..", repeated and trailing slashes resolved and
// a relative path made absolute, so every spelling of one folder names the same files.
string CanonicalDirectory(const string &directory) {
	char resolved[PATH_MAX];
	if (!::realpath(directory.c_str(), resolved)) {
		return string();
	}
	return string(resolved);
}

} // namespace

string ProcessEnvironment(const char *name) {
	auto value = std::getenv(name);
	return value ? string(value) : string();
}

string ChooseCacheDirectory(const string &setting, const EnvironmentLookup &environment) {
	if (!setting.empty()) {
		return setting;
	}
	string base = environment("XDG_CACHE_HOME");
	if (base.empty()) {
		auto home = environment("HOME");
		if (!home.empty()) {
			base = home + "/.cache";
		}
	}
	if (base.empty()) {
		base = environment("LOCALAPPDATA");
	}
	return base.empty() ? string() : base + "/brevora";
}

string ResolveCacheDirectory(ClientContext &context) {
	try {
		Value value;
		string setting;
		if (context.TryGetCurrentSetting("brevora_cache_dir", value) && !value.IsNull()) {
			setting = value.ToString();
		}
		// "~" means the home folder as the engine reads it for this session's own paths (its
		// home_directory setting, else HOME): the folder is made, and the file opened, there.
		auto chosen = ChooseCacheDirectory(setting, ProcessEnvironment);
		auto directory = FileSystem::GetFileSystem(context).ExpandPath(chosen);
		if (directory.empty()) {
			return string();
		}
		return CreatePrivateDirectories(directory) ? CanonicalDirectory(directory) : string();
	} catch (...) {
		return string();
	}
}

string DeriveDatabaseName(const BrevoraResultCacheOwner &owner, const string &application) {
	string message;
	AppendLengthPrefixed(message, NAME_LABEL);
	AppendLengthPrefixed(message, owner.endpoint);
	AppendLengthPrefixed(message, std::to_string(owner.principal_id));
	AppendLengthPrefixed(message, std::to_string(owner.role_id));
	AppendLengthPrefixed(message, application);
	return HmacHex(owner, message, 16);
}

string DeriveEncryptionKey(const BrevoraResultCacheOwner &owner) {
	string message;
	AppendLengthPrefixed(message, KEY_LABEL);
	return HmacHex(owner, message, 32);
}

string CacheDatabaseAlias(const string &name, const string &directory) {
	return "__brevora_qc_" + name + "_" + ComputeSha256Hex(directory).substr(0, 16);
}

string CacheDatabasePath(FileSystem &fs, const string &directory, const string &name, idx_t spill_index) {
	string file = CURRENT_PREFIX + name;
	if (spill_index > 0) {
		file += "-s" + std::to_string(spill_index);
	}
	return fs.JoinPath(directory, file + ".db");
}

void RemoveOlderCacheFiles(FileSystem &fs, const string &directory) {
	try {
		vector<string> older;
		fs.ListFiles(directory, [&](const string &name, bool is_directory) {
			if (!is_directory && StringUtil::StartsWith(name, OLDER_PREFIX) &&
			    (StringUtil::EndsWith(name, ".db") || StringUtil::EndsWith(name, ".db.wal"))) {
				older.push_back(fs.JoinPath(directory, name));
			}
		});
		for (auto &path : older) {
			fs.TryRemoveFile(path);
		}
	} catch (...) {
	}
}

} // namespace duckdb
