//===----------------------------------------------------------------------===//
// Checks that a read's own text means the same on the server as here before it is sent whole:
// it reads only what the server has, calls no function of this extension, carries its parameter
// values in a form the server accepts, runs rather than describes a statement, and cannot write.
// A read that fails a check is not refused; its scans are sent one by one instead.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_query_run.hpp"
#include "duckdb.hpp"
#include "write/brevora_statement_summary.hpp"

namespace duckdb {

class BrevoraCatalog;

struct BrevoraWholeStatementCheck {
	bool ok = false;
	string text;
	vector<BrevoraQueryParameter> parameters;
};

//! SELECT, WITH, FROM, TABLE, VALUES, or a text opening with '('.
bool StartsAsPlainRead(const string &text);
//! False for PREPARE, EXECUTE, DESCRIBE, SHOW, EXPLAIN, CALL and PRAGMA.
bool IsRunnableStatementText(const string &text);
BrevoraWholeStatementCheck CheckWholeStatement(ClientContext &context, LogicalOperator &plan,
                                               const BrevoraStatementSummary &summary, const string &text,
                                               BrevoraCatalog &target);

} // namespace duckdb
