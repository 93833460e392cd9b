#include "cache/store/brevora_cache_store.hpp"

#include "cache/brevora_cache_names.hpp"
#include "cache/brevora_cache_text.hpp"
#include "cache/store/brevora_private_file_system.hpp"
#include "client/brevora_secret_buffer.hpp"
#include "duckdb/common/encryption_state.hpp"
#include "duckdb/common/virtual_file_system.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/config.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/valid_checker.hpp"
#include "params/brevora_sql_text.hpp"

#include <map>
#include <mutex>
#include <sys/stat.h>

namespace duckdb {

namespace {

const char *const KEY_VARIABLE = "__brevora_qc_encryption_key";

// Texts by which the engine reports a database file held by another process or instance.
const char *const LOCK_MESSAGES[] = {"Unique file handle conflict", "Could not set lock", "Conflicting lock is held",
                                     "Lock is already held in current process", "being used by another process"};

bool IsLockConflict(const string &message) {
	for (auto text : LOCK_MESSAGES) {
		if (message.find(text) != string::npos) {
			return true;
		}
	}
	return false;
}

// The stores of this process by file path; an entry lives as long as some handle holds it.
std::mutex registry_lock;
using StoreRegistry = std::map<string, weak_ptr<BrevoraCacheStore>>;
StoreRegistry &Registry() {
	static StoreRegistry registry;
	return registry;
}

// The store of this process that has the file open, under this path or another name of the same
// file (a hard link, a second mount of its folder): the file's device and inode decide, since a
// second engine instance on one file would not see the first one's locks. Dead entries go.
shared_ptr<BrevoraCacheStore> FindOpenStore(StoreRegistry &registry, const string &path) {
	auto found = registry.find(path);
	if (found != registry.end()) {
		if (auto live = found->second.lock()) {
			return live;
		}
		registry.erase(found);
	}
	struct stat info;
	if (::stat(path.c_str(), &info) != 0) {
		return nullptr;
	}
	for (auto it = registry.begin(); it != registry.end();) {
		auto live = it->second.lock();
		if (!live) {
			it = registry.erase(it);
			continue;
		}
		if (live->Opened(info.st_dev, info.st_ino)) {
			return live;
		}
		++it;
	}
	return nullptr;
}

// The key lives in the connection's variables only while ATTACH runs; the guard removes it
// however the attach ends.
class KeyVariableGuard {
public:
	KeyVariableGuard(Connection &connection, string &key) : config(ClientConfig::GetConfig(*connection.context)) {
		config.user_variables[KEY_VARIABLE] = Value(key);
		SecretBuffer::WipeString(key);
	}
	~KeyVariableGuard() {
		config.user_variables.erase(KEY_VARIABLE);
	}

private:
	ClientConfig &config;
};

unique_ptr<DuckDB> StartInstance(shared_ptr<EncryptionUtil> encryption_util, idx_t threads) {
	DBConfig config;
	// The instance reads and writes the cache file only: nothing is loaded, installed or
	// spilled to a temporary folder, and every file it makes is the owner's alone.
	config.options.autoload_known_extensions = false;
	config.options.autoinstall_known_extensions = false;
	config.options.use_temporary_directory = false;
	if (threads > 0 && threads != DConstants::INVALID_INDEX) {
		config.options.maximum_threads = threads;
	}
	config.file_system = make_uniq<VirtualFileSystem>(make_uniq<BrevoraPrivateFileSystem>());
	auto database = make_uniq<DuckDB>(nullptr, &config);
	DBConfig::GetConfig(*database->instance).encryption_util = std::move(encryption_util);
	return database;
}

// One attempt at one path: the store, or null with `conflict` set when another holder locks it.
shared_ptr<BrevoraCacheStore> OpenStore(const string &path, const string &alias, const string &key,
                                        const shared_ptr<EncryptionUtil> &encryption_util, idx_t threads,
                                        bool &created, bool &conflict) {
	conflict = false;
	struct stat before;
	bool existed = ::stat(path.c_str(), &before) == 0;
	auto database = StartInstance(encryption_util, threads);
	{
		Connection connection(*database);
		string key_copy = key;
		KeyVariableGuard variable(connection, key_copy);
		auto result = connection.Query("ATTACH " + SqlStringLiteral(path) + " AS " + QuoteIdentifier(alias) +
		                               " (ENCRYPTION_KEY getvariable(" + SqlStringLiteral(KEY_VARIABLE) +
		                               "), ENCRYPTION_CIPHER 'GCM')");
		if (result->HasError()) {
			conflict = IsLockConflict(result->GetError());
			return nullptr;
		}
	}
	struct stat after;
	if (::stat(path.c_str(), &after) != 0) {
		return nullptr;
	}
	created = !existed;
	return make_shared_ptr<BrevoraCacheStore>(path, alias, std::move(database), after.st_dev, after.st_ino);
}

} // namespace

BrevoraCacheStore::BrevoraCacheStore(string path_p, string alias_p, unique_ptr<DuckDB> database_p, dev_t device_p,
                                     ino_t inode_p)
    : path(std::move(path_p)), alias(std::move(alias_p)), database(std::move(database_p)), device(device_p),
      inode(inode_p) {
}

BrevoraCacheStore::~BrevoraCacheStore() {
	try {
		database.reset();
	} catch (...) {
	}
}

shared_ptr<BrevoraCacheStore> BrevoraCacheStore::Acquire(const string &directory, const string &name,
                                                         const string &alias, string &key,
                                                         shared_ptr<EncryptionUtil> encryption_util, idx_t threads,
                                                         bool &created) {
	created = false;
	std::lock_guard<std::mutex> guard(registry_lock);
	auto &registry = Registry();
	LocalFileSystem fs;
	shared_ptr<BrevoraCacheStore> store;
	try {
		for (idx_t k = 0; k <= MAX_SPILL_INDEX && !store; k++) {
			auto path = CacheDatabasePath(fs, directory, name, k);
			if (auto live = FindOpenStore(registry, path)) {
				if (live->Usable()) {
					store = live;
					break;
				}
				// A failed store of this process still holds the file: another instance must
				// not open it beside it.
				continue;
			}
			bool conflict = false;
			store = OpenStore(path, alias, key, encryption_util, threads, created, conflict);
			if (store) {
				registry[path] = store;
			} else if (!conflict) {
				break;
			}
		}
	} catch (...) {
		store = nullptr;
	}
	SecretBuffer::WipeString(key);
	return store;
}

bool BrevoraCacheStore::Opened(dev_t device_p, ino_t inode_p) const {
	return device == device_p && inode == inode_p;
}

unique_ptr<Connection> BrevoraCacheStore::Connect() {
	return make_uniq<Connection>(*database);
}

bool BrevoraCacheStore::Usable() {
	if (failed) {
		return false;
	}
	struct stat info;
	if (ValidChecker::IsInvalidated(*database->instance) || ::stat(path.c_str(), &info) != 0 ||
	    info.st_dev != device || info.st_ino != inode) {
		failed = true;
		return false;
	}
	return true;
}

void BrevoraCacheStore::NoteFailure(const ErrorData &error) {
	auto type = error.Type();
	if (type == ExceptionType::FATAL || type == ExceptionType::INTERNAL ||
	    ValidChecker::IsInvalidated(*database->instance)) {
		failed = true;
	}
}

bool BrevoraCacheStore::Run(Connection &connection, const string &sql) {
	try {
		auto result = connection.Query(sql);
		if (result->HasError()) {
			NoteFailure(result->GetErrorObject());
			return false;
		}
		return true;
	} catch (std::exception &ex) {
		NoteFailure(ErrorData(ex));
		return false;
	}
}

} // namespace duckdb
