//===----------------------------------------------------------------------===//
// Whether brevora_cached may use the result cache at all (the setting and every catalog's
// policy) and whether a statement's result can be reused: no volatile function named in its
// text, no temporary object, no search path that starts outside brevora catalogs. Every check
// answers the way that keeps the cache out when it fails.
//===----------------------------------------------------------------------===//
#pragma once

#include "cache/brevora_cache_key.hpp"
#include "duckdb.hpp"

namespace duckdb {

bool ResultCacheEnabled(ClientContext &context);
bool IsCacheableStatement(ClientContext &context, const string &raw_text);
//! The first volatile word the lower-cased text contains as a whole word, or null.
const char *FindVolatileWord(const string &lower_text);
bool MentionsTemporaryObject(ClientContext &context, const string &raw_text);
bool SearchPathStartsOutsideBrevora(ClientContext &context, const vector<CacheSearchPathEntry> &entries);

} // namespace duckdb
