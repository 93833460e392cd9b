//===----------------------------------------------------------------------===//
// PhysicalBrevoraRemoteQuery: a source that sends one SQL text to /queries/run and hands on the
// rows of the answer. Every row is gathered before the first chunk leaves, so a failure half
// way through the answer never lets a partial result escape. A write planned while its
// statement was prepared has no text yet and asks the engine to bind the statement again at
// each execution, which supplies it.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_query_run.hpp"
#include "duckdb.hpp"
#include "duckdb/common/types/column/column_data_collection.hpp"
#include "duckdb/execution/physical_operator.hpp"
#include "write/brevora_rebind_request.hpp"

namespace duckdb {

class BrevoraCatalog;

class PhysicalBrevoraRemoteQuery : public PhysicalOperator, public BrevoraRebindingOperator {
public:
	PhysicalBrevoraRemoteQuery(PhysicalPlan &physical_plan, vector<LogicalType> types, idx_t estimated_cardinality,
	                           BrevoraCatalog &catalog);

	BrevoraCatalog &catalog;
	string text;
	int64_t default_schema_id = -1;
	vector<LogicalType> wire_types;
	vector<string> column_names;
	bool writes = false;
	string target_schema_name;
	bool awaiting_text = false;
	string schema_reason;
	vector<BrevoraQueryParameter> parameters;

public:
	string GetName() const override;
	InsertionOrderPreservingMap<string> ParamsToString() const override;
	bool AsksForRebind(ClientContext &context) override;

	unique_ptr<GlobalSourceState> GetGlobalSourceState(ClientContext &context) const override;
	SourceResultType GetData(ExecutionContext &context, DataChunk &chunk, OperatorSourceInput &input) const override;
	bool IsSource() const override {
		return true;
	}

	//! Sends the text and returns every row of the answer.
	unique_ptr<ColumnDataCollection> RunRemoteQuery(ClientContext &context) const;
};

} // namespace duckdb
