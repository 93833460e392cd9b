//===----------------------------------------------------------------------===//
// Which catalog a statement sent whole goes through, and which default schema goes with it.
// The server resolves unqualified names in one catalog and at most one schema; a statement whose
// unqualified names could land elsewhere locally is not sent whole, so it never means something
// else on the server than it would here.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "write/brevora_statement_summary.hpp"

namespace duckdb {

class BrevoraCatalog;

struct BrevoraServerTarget {
	bool ok = false;
	//! Why the statement has no single target (set only when not ok).
	string reason;
	optional_ptr<BrevoraCatalog> catalog;
	int64_t default_schema_id = -1;
	//! Why no default schema could be chosen; empty when none was needed or one was chosen.
	string schema_reason;
};

struct BrevoraSearchPathSchema {
	string name;
	int64_t schema_id;
};

struct BrevoraDefaultSchema {
	int64_t default_schema_id = -1;
	string schema_reason;
};

BrevoraServerTarget ResolveServerTarget(ClientContext &context, const BrevoraStatementSummary &summary,
                                        optional_ptr<BrevoraCatalog> write_target);
BrevoraDefaultSchema ResolveDefaultSchema(ClientContext &context, BrevoraCatalog &catalog);
vector<BrevoraSearchPathSchema> ListSearchPathSchemas(ClientContext &context, BrevoraCatalog &catalog);
//! The catalog names an unqualified name can resolve into on this connection.
case_insensitive_set_t CollectResolvableCatalogs(ClientContext &context);

} // namespace duckdb
