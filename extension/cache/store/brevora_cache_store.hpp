//===----------------------------------------------------------------------===//
// BrevoraCacheStore: one account's result-cache file, attached in an engine instance of the
// cache's own. Whatever befalls that instance (a full disk, a damaged file, a file removed
// under it) stays there: the user's database never shares a transaction with it, so a failed
// store can never invalidate the user's session. A store whose instance failed, or whose file
// is no longer the one it opened, is not used again; the next call opens the file afresh.
// There is at most one store per file in the process, whatever name the file is reached by,
// shared by every database instance that works for the account, because two engine instances
// of one process writing one file would not see each other's locks.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

#include <atomic>
#include <sys/types.h>

namespace duckdb {

class EncryptionUtil;

class BrevoraCacheStore {
public:
	BrevoraCacheStore(string path, string alias, unique_ptr<DuckDB> database, dev_t device, ino_t inode);
	~BrevoraCacheStore();

	//! The store of the main file, or of the first spill copy that no other holder locks; null
	//! when none opens. `key` is wiped; `created` tells that the file is new. A new instance runs
	//! `threads` threads (the count of the instance that opens it; 0 for the engine's default).
	static shared_ptr<BrevoraCacheStore> Acquire(const string &directory, const string &name, const string &alias,
	                                             string &key, shared_ptr<EncryptionUtil> encryption_util,
	                                             idx_t threads, bool &created);

	//! True when the store opened the file of this device and inode.
	bool Opened(dev_t device, ino_t inode) const;
	unique_ptr<Connection> Connect();
	//! False once the instance failed or the file at the path is not the one it opened.
	bool Usable();
	//! Runs a bookkeeping statement; its failure is an answer (and is noted), never an error.
	bool Run(Connection &connection, const string &sql);
	//! A failure that left the instance unsound makes the store unusable.
	void NoteFailure(const ErrorData &error);

	const string path;
	//! The name the file is attached under in the store's instance.
	const string alias;

private:
	unique_ptr<DuckDB> database;
	std::atomic<bool> failed {false};
	const dev_t device;
	const ino_t inode;
};

} // namespace duckdb
