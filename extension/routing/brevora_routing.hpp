//===----------------------------------------------------------------------===//
// The optimizer pass that moves work onto the Brevora server. Before the engine's own rules it
// records what a statement reads; after them it sends a whole read, a write, or single table
// scans to the server, or leaves the plan alone. A scan that must run on the server is never
// left to read locally: what cannot be sent is refused while the statement is planned, since an
// error raised once it executes would be fatal to the whole database.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/optimizer/optimizer_extension.hpp"
#include "params/brevora_sql_text.hpp"
#include "write/brevora_statement_summary.hpp"

namespace duckdb {

class BrevoraCatalog;

//! The pre-optimize step: stores the statement's summary in the connection's client state.
void CollectStatementSummary(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan);
//! The optimize step: decides where the statement runs.
void RouteStatementsToServer(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan);
//! Replaces each brevora scan that may not read locally by its one-table SELECT on the server.
void RouteScansToServer(ClientContext &context, unique_ptr<LogicalOperator> &plan);

//! The first catalog's pair, then one per catalog of the summary, without repeats.
vector<CatalogNamePair> CollectCatalogNamePairs(const BrevoraStatementSummary &summary,
                                                optional_ptr<BrevoraCatalog> first);
//! Wraps a statement so its result columns reach the server's answer as _bv_0, _bv_1, ...
string WrapStatementText(const string &text, idx_t column_count);
vector<string> MakeColumnAliases(idx_t column_count);

} // namespace duckdb
