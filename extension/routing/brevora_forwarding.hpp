//===----------------------------------------------------------------------===//
// UPDATE, DELETE and MERGE INTO on a brevora table are executed by the server from the
// statement's own text. ValidateForwardedStatement refuses, while the statement is planned, what
// the server would execute differently from here (RETURNING, relations only this connection has,
// catalogs behind different servers or tokens, a statement nobody inspected) and says which
// catalog names and default schema go with the text.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "params/brevora_sql_text.hpp"

namespace duckdb {

class BrevoraCatalog;

struct BrevoraForwardingInfo {
	//! Attached name to server name of each catalog the statement names, the target first.
	vector<CatalogNamePair> catalog_pairs;
	int64_t default_schema_id = -1;
	//! Why no default schema is sent; empty when none was needed or one is sent.
	string schema_reason;
	//! Why the text would mean something else on the server (a session setting); raised when the
	//! statement runs, so that EXPLAIN still shows its plan.
	string session_reason;
};

//! Raises the refusal; never lets an uninspected statement through.
BrevoraForwardingInfo ValidateForwardedStatement(ClientContext &context, BrevoraCatalog &target, bool has_returning);

} // namespace duckdb
