//===----------------------------------------------------------------------===//
// The cache key of a statement and the mirror connection it is planned and run on. The key
// covers the statement text after parameter inlining and the session context that decides
// what the text means: the default database and schema, the search path, the attachment
// aliases of brevora catalogs and every result-changing setting that differs from the engine's
// default. The mirror connection takes over the caller's settings, variables, search path and
// temporary objects, so the statement means there what it means to the caller.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

struct CacheSearchPathEntry {
	string catalog;
	string schema;
};

//! A new connection to the context's database that shares its session state.
unique_ptr<Connection> OpenMirrorConnection(ClientContext &context);
void CopySessionState(Connection &connection, ClientContext &context);

//! The explicitly set search-path entries, with empty catalogs filled in; empty when none.
vector<CacheSearchPathEntry> GetSearchPathEntries(ClientContext &context);
string DatabaseKeyPart(ClientContext &context, const string &name);
string BuildCacheKeyMaterial(ClientContext &context);
string ComputeCacheKey(ClientContext &context, const string &statement);

//! "name=value" of every result-changing setting whose value differs from the engine's
//! default, sorted by name and joined by newlines; empty when none differs.
string ResultSettingsDifferences(ClientContext &context);
//! The names of those settings, sorted; statements sent to the server whole run under its
//! defaults, so these tell when such a statement would mean something else there.
vector<string> DifferingResultSettingNames(ClientContext &context);
//! Pure part of the above: `current` and `defaults` as name/value pairs.
vector<std::pair<string, string>> DifferingResultSettings(const vector<std::pair<string, string>> &current,
                                                          const unordered_map<string, string> &defaults);
string DescribeSettingDifferences(const vector<std::pair<string, string>> &current,
                                  const unordered_map<string, string> &defaults);

} // namespace duckdb
