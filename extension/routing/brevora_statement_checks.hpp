//===----------------------------------------------------------------------===//
// Checks that a read's own text means the same on the server as here before it is sent whole:
// it reads only what the server has, calls no function of this extension, carries its parameter
// values in a form the server accepts, runs rather than describes a statement, cannot write, and
// depends on no variable, setting, macro, type or collation of this session that the server would
// not share.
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
//! Empty when every result-changing setting of the session has the engine's default; otherwise
//! why a text sent whole would mean something else on the server, which runs it under its own.
string SessionSettingsReason(ClientContext &context);
//! The text with the session's variables written in, for sending whole; false with the reason
//! when that cannot be done exactly, when a function, type or collation it names means something
//! else in this session, or when a result-changing setting differs from its default.
bool MakeSessionIndependent(ClientContext &context, const string &text, string &out, string &reason);
BrevoraWholeStatementCheck CheckWholeStatement(ClientContext &context, LogicalOperator &plan,
                                               const BrevoraStatementSummary &summary, const string &text,
                                               BrevoraCatalog &target);

} // namespace duckdb
