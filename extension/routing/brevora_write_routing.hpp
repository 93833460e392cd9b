//===----------------------------------------------------------------------===//
// INSERT and CREATE TABLE AS into a catalog whose statements must execute on the server: the
// statement's own text is sent whole, with catalog names rewritten to the server's, or the
// statement is refused saying why. A write is never half executed here: its rows come only
// from the server's own tables.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/optimizer/optimizer_extension.hpp"
#include "write/brevora_statement_summary.hpp"

namespace duckdb {

class BrevoraCatalog;
class SQLStatement;

//! The brevora catalog an INSERT or CREATE TABLE AS writes into, or none. Refuses an INSERT
//! into a brevora view whatever the mode.
optional_ptr<BrevoraCatalog> GetWriteTargetCatalog(LogicalOperator &write, string &schema_name);

//! True when it replaced the plan by a server-executed write.
bool RouteWriteStatement(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan, LogicalOperator &write,
                         const BrevoraStatementSummary &summary, const string &text, bool created_late);

//! The text with each bare '?' of its VALUES list replaced by the value the plan holds for it.
string InlineInsertValuesParameters(ClientContext &context, LogicalOperator &plan, const string &text,
                                    SQLStatement &statement);

} // namespace duckdb
