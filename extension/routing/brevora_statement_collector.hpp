//===----------------------------------------------------------------------===//
// The walk that finds what a plan reads: its brevora table scans, and whether it reads anything
// the server does not have or calls a function only this extension has. A statement is sent to
// the server whole only when nothing outside the server's reach is in it.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "write/brevora_statement_summary.hpp"

namespace duckdb {

class BrevoraCatalog;
class BrevoraTableEntry;
class LogicalGet;

struct BrevoraScanRecord {
	reference<LogicalGet> get;
	reference<BrevoraCatalog> catalog;
	reference<BrevoraTableEntry> entry;
};

struct BrevoraScanCollector {
	vector<BrevoraScanRecord> scans;
	bool reads_foreign_relation = false;
	bool calls_brevora_function = false;
	bool has_parameters = false;
};

bool AnyBrevoraCatalogAttached(ClientContext &context);
//! Table functions the server runs itself, so a statement may call them and still be sent whole.
bool IsServerTableFunction(const string &name);
void CollectBrevoraScans(LogicalOperator &op, BrevoraScanCollector &collector);
void InspectExpression(Expression &expression, BrevoraScanCollector &collector);
BrevoraStatementSummary BuildStatementSummary(const BrevoraScanCollector &collector);
//! 0 read locally, 1 the catalog executes on the server, 2 a row-level policy protects the table.
int ClassifyBrevoraGet(ClientContext &context, LogicalGet &get, BrevoraCatalog &catalog);

} // namespace duckdb
