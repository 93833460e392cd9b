//===----------------------------------------------------------------------===//
// PhysicalBrevoraInsert: every INSERT into a server table and the data phase of CREATE TABLE
// AS. The sink collects the rows in parallel; the finalize writes them as one Parquet file,
// uploads it to a staging slot and commits it against the table's snapshot, retrying while
// other writers move the snapshot on, or sends them as SQL when a row-level policy protects
// the table. Whatever fails, no temporary file and no parked rows are left behind. A CREATE
// TABLE AS creates its server table only when it executes, so an EXPLAIN creates nothing.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/execution/physical_operator.hpp"
#include "duckdb/planner/parsed_data/bound_create_table_info.hpp"
#include "write/brevora_rebind_request.hpp"

namespace duckdb {

class BrevoraCatalog;
class BrevoraTableEntry;
class ColumnDataCollection;

class PhysicalBrevoraInsert : public PhysicalOperator, public BrevoraRebindingOperator {
public:
	//! An INSERT into an existing table.
	PhysicalBrevoraInsert(PhysicalPlan &physical_plan, BrevoraCatalog &catalog, BrevoraTableEntry &table,
	                      vector<LogicalType> column_types, vector<string> column_names, idx_t estimated_cardinality,
	                      bool return_rows);
	//! A CREATE TABLE AS: the table is created from `create_info` in schema `schema_name` when the
	//! statement executes.
	PhysicalBrevoraInsert(PhysicalPlan &physical_plan, BrevoraCatalog &catalog, string schema_name,
	                      unique_ptr<BoundCreateTableInfo> create_info, vector<LogicalType> column_types,
	                      vector<string> column_names, idx_t estimated_cardinality);

	BrevoraCatalog &catalog;
	//! Null for a CREATE TABLE AS until it executes.
	BrevoraTableEntry *table = nullptr;
	string create_schema_name;
	unique_ptr<BoundCreateTableInfo> create_info;
	vector<LogicalType> column_types;
	vector<string> column_names;
	bool return_rows;

public:
	string GetName() const override;
	bool AsksForRebind(ClientContext &context) override;

	// Source
	unique_ptr<GlobalSourceState> GetGlobalSourceState(ClientContext &context) const override;
	SourceResultType GetData(ExecutionContext &context, DataChunk &chunk, OperatorSourceInput &input) const override;
	bool IsSource() const override {
		return true;
	}

	// Sink
	SinkResultType Sink(ExecutionContext &context, DataChunk &chunk, OperatorSinkInput &input) const override;
	SinkCombineResultType Combine(ExecutionContext &context, OperatorSinkCombineInput &input) const override;
	SinkFinalizeType Finalize(Pipeline &pipeline, Event &event, ClientContext &context,
	                          OperatorSinkFinalizeInput &input) const override;
	unique_ptr<LocalSinkState> GetLocalSinkState(ExecutionContext &context) const override;
	unique_ptr<GlobalSinkState> GetGlobalSinkState(ClientContext &context) const override;
	bool IsSink() const override {
		return true;
	}
	bool ParallelSink() const override {
		return true;
	}

private:
	//! None when IF NOT EXISTS finds the table already there.
	optional_ptr<BrevoraTableEntry> CreateTargetTable(ClientContext &context) const;
	//! Writes, uploads and commits the rows, or sends them as SQL for a protected table.
	void WriteRows(ClientContext &context, BrevoraTableEntry &target, shared_ptr<ColumnDataCollection> rows,
	               int64_t row_count) const;
};

} // namespace duckdb
