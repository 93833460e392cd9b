//===----------------------------------------------------------------------===//
// What a statement's result depends on: one tag per brevora table it scans (with the table's
// current snapshot) and per brevora view it expands (with its SQL text's fingerprint), taken
// from the statement's bound, unoptimized plan. A statement that reads anything else, reads a
// protected table, or calls a function whose result is not fixed by its inputs gets no tags
// and is not stored.
//===----------------------------------------------------------------------===//
#pragma once

#include "cache/brevora_cache_entries.hpp"
#include "duckdb.hpp"

#include <set>
#include <tuple>

namespace duckdb {

struct BrevoraCacheAccount;
class LogicalOperator;

using CacheTableIds = std::tuple<int64_t, int64_t, int64_t>;

//! False when the statement's result must not be stored.
bool CollectStatementTags(ClientContext &context, BrevoraCacheAccount &account, const string &statement,
                          vector<CacheTag> &tags);
bool CollectPlanTags(ClientContext &context, LogicalOperator &op, BrevoraCacheAccount &account,
                     std::set<CacheTableIds> &seen, vector<CacheTag> &tags);
//! True when every function of the plan gives the same result for the same input.
bool PlanIsConsistent(LogicalOperator &op);

} // namespace duckdb
