//===----------------------------------------------------------------------===//
// LogicalBrevoraRemoteQuery: a plan node standing for rows the Brevora server computes. The
// routing puts it in place of a whole statement, a write, or a single table scan; planning
// turns it into PhysicalBrevoraRemoteQuery, which sends its text to /queries/run.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_query_run.hpp"
#include "duckdb.hpp"
#include "duckdb/planner/operator/logical_extension_operator.hpp"
#include "write/brevora_statement_summary.hpp"

namespace duckdb {

class BrevoraCatalog;

class LogicalBrevoraRemoteQuery : public LogicalExtensionOperator {
public:
	//! wire_types empty: the answer's values are decoded as the result types.
	LogicalBrevoraRemoteQuery(BrevoraCatalog &catalog, string text, int64_t default_schema_id, idx_t table_index,
	                          vector<LogicalType> result_types, vector<LogicalType> wire_types,
	                          vector<string> column_names, vector<BrevoraTableRef> tables_read, bool writes);

	BrevoraCatalog &catalog;
	//! Empty for a write planned while its statement was being prepared.
	string text;
	//! -1: no default schema is sent.
	int64_t default_schema_id;
	idx_t table_index;
	vector<ColumnBinding> column_bindings;
	vector<LogicalType> result_types;
	vector<LogicalType> wire_types;
	//! The NDJSON keys of the columns; empty to take values by position.
	vector<string> column_names;
	vector<BrevoraTableRef> tables_read;
	bool writes;
	//! For CREATE TABLE AS: the schema that must list its tables again afterwards.
	string target_schema_name;
	//! A write whose text only the next bind supplies.
	bool awaiting_text = false;
	vector<BrevoraQueryParameter> parameters;
	//! Why no default schema was sent, told when the server cannot place an unqualified name.
	string schema_reason;

public:
	vector<ColumnBinding> GetColumnBindings() override;
	string GetName() const override;
	InsertionOrderPreservingMap<string> ParamsToString() const override;
	vector<idx_t> GetTableIndex() const override;
	PhysicalOperator &CreatePlan(ClientContext &context, PhysicalPlanGenerator &planner) override;
	string GetExtensionName() const override;

protected:
	void ResolveTypes() override;
};

} // namespace duckdb
