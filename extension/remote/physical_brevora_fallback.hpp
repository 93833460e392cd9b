//===----------------------------------------------------------------------===//
// PhysicalBrevoraFallback: UPDATE, DELETE and MERGE INTO on a brevora table, executed by the
// server from the statement's own text. The engine's local plan for the statement is dropped;
// this source sends the text once per execution and answers the server's count of rows
// affected. A text that only describes the statement (EXECUTE, EXPLAIN, PREPARE) is never sent:
// the server would run something else than what the user ran.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/execution/physical_operator.hpp"
#include "routing/brevora_forwarding.hpp"
#include "write/brevora_rebind_request.hpp"

namespace duckdb {

class BrevoraCatalog;

class PhysicalBrevoraFallback : public PhysicalOperator, public BrevoraRebindingOperator {
public:
	PhysicalBrevoraFallback(PhysicalPlan &physical_plan, BrevoraCatalog &catalog, BrevoraForwardingInfo info,
	                        idx_t estimated_cardinality);

	BrevoraCatalog &catalog;
	int64_t default_schema_id;
	string schema_reason;
	vector<CatalogNamePair> catalog_pairs;
	string session_reason;

public:
	string GetName() const override;
	//! Always: each execution must be planned with its own statement text and parameter values.
	bool AsksForRebind(ClientContext &context) override;

	unique_ptr<GlobalSourceState> GetGlobalSourceState(ClientContext &context) const override;
	SourceResultType GetData(ExecutionContext &context, DataChunk &chunk, OperatorSourceInput &input) const override;
	bool IsSource() const override {
		return true;
	}

	//! The text the server must run for the statement being executed; raises when there is none.
	static string ForwardedStatementText(ClientContext &context);
	//! Raised while planning, before anything is sent: EXPLAIN ANALYZE would run the statement on the server.
	static void RefuseExplainAnalyze(ClientContext &context);
};

} // namespace duckdb
