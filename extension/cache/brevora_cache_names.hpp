//===----------------------------------------------------------------------===//
// Where an account's result-cache database lives and how it is unlocked: the cache directory,
// the database name and encryption key derived with HMAC-SHA-256 from the secret's cache key,
// the alias it is attached under and the file names (the main file and seven spill copies).
// The derived name and key are never logged; digest bytes are zeroed before returning.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraResultCacheOwner;
class FileSystem;

//! Spill copies 1..MAX_SPILL_INDEX follow the main file (index 0).
static constexpr idx_t MAX_SPILL_INDEX = 7;

//! The environment lookups, injectable for tests.
using EnvironmentLookup = std::function<string(const char *name)>;
string ProcessEnvironment(const char *name);

//! The setting's directory as given, else the platform cache folder joined with "brevora", with
//! a leading "~" expanded as the engine expands the session's paths; created (owner-only) when
//! missing, then named canonically (absolute, links resolved). Empty when there is none or it
//! cannot be made.
string ResolveCacheDirectory(ClientContext &context);
//! The directory choice alone, without creating anything.
string ChooseCacheDirectory(const string &setting, const EnvironmentLookup &environment);

string DeriveDatabaseName(const BrevoraResultCacheOwner &owner, const string &application);
//! 64 hex characters; the caller wipes the text after use.
string DeriveEncryptionKey(const BrevoraResultCacheOwner &owner);
string CacheDatabaseAlias(const string &name, const string &directory);
string CacheDatabasePath(FileSystem &fs, const string &directory, const string &name, idx_t spill_index);
//! Deletes files of the older format ("brevora-qc-" ... ".db" / ".db.wal"); never raises.
void RemoveOlderCacheFiles(FileSystem &fs, const string &directory);

} // namespace duckdb
