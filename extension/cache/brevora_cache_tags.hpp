//===----------------------------------------------------------------------===//
// What a statement reads, as binding it now says: the brevora tables it scans and the brevora
// views it expands, from its bound, unoptimized plan. Only a query that changes nothing is
// cacheable: a write of any kind (to a server or local table, to a file, DDL) runs at every
// call and is never stored, whatever it reads. A statement that reads anything of this
// process (a local table, view, macro, type, sequence or file, a session variable), samples,
// reads a protected table or calls a function whose result is not fixed by its inputs is not
// cacheable: nothing of it is looked up or stored. A stored entry answers only while the names
// of the statement still bind to the tables and views it was stored with, so a table replaced
// under its name is never answered from the old table's entry.
//===----------------------------------------------------------------------===//
#pragma once

#include "cache/brevora_cache_entries.hpp"
#include "duckdb.hpp"
#include "duckdb/common/enums/statement_type.hpp"

#include <set>
#include <tuple>

namespace duckdb {

struct BrevoraCacheAccount;
class BrevoraCatalog;
class LogicalOperator;

using CacheTableIds = std::tuple<int64_t, int64_t, int64_t>;

//! One brevora table a statement scans, with the catalog that asks for its snapshot.
struct CacheBoundTable {
	CacheTableIds ids;
	BrevoraCatalog *catalog = nullptr;
};

struct StatementReads {
	//! False when the statement's result must be neither looked up nor stored.
	bool cacheable = false;
	//! In the order of first appearance in a depth-first walk of the plan.
	vector<CacheBoundTable> tables;
	//! The brevora views expanded, as view tags (fingerprint of their SQL text).
	vector<CacheTag> views;
};

//! Binds the statement on a mirror connection with the optimizer off.
StatementReads PlanStatementReads(ClientContext &context, BrevoraCacheAccount &account, const string &statement);
//! The tags of a new entry: each table's current snapshot, then the views; false when a
//! snapshot cannot be had.
bool CollectStatementTags(ClientContext &context, const StatementReads &reads, vector<CacheTag> &tags);
//! True when the stored tags name exactly the tables and views the statement binds to now.
bool TagsMatchReads(const vector<CacheTag> &tags, const StatementReads &reads);
//! True for a query that, as prepared, changes no database and writes nothing: its statement
//! type is SELECT and its properties name no modified database and return a query result.
bool IsReadOnlyQuery(StatementType type, const StatementProperties &properties);
//! True when every function of the plan gives the same result for the same input.
bool PlanIsConsistent(LogicalOperator &op);

} // namespace duckdb
