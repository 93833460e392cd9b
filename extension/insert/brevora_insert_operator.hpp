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
#include "catalog/brevora_catalog_handle.hpp"
#include "insert/brevora_write_road.hpp"
#include "duckdb/planner/parsed_data/bound_create_table_info.hpp"
#include "write/brevora_rebind_request.hpp"

namespace duckdb {

class BrevoraCatalog;
class BrevoraTableEntry;
class ColumnDataCollection;

//! The rows of one execution, ready to leave: their road and, for the file road, the file.
struct BrevoraPreparedRows {
	shared_ptr<ColumnDataCollection> rows;
	int64_t row_count = 0;
	BrevoraRowsRoad road;
	string content;
};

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
	//! How the rebind request reaches the catalog: it runs before the engine has checked that the
	//! prepared statement's catalog is still attached.
	BrevoraCatalogHandle catalog_handle;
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
	//! Settles the road of the rows and, for the file road, writes the Parquet file; sends nothing.
	void PrepareRows(ClientContext &context, const string &table_name, BrevoraPreparedRows &prepared) const;
	//! Stages, uploads and commits the file, or sends the rows as SQL (a protected table, or rows
	//! the file would change).
	void SendRows(ClientContext &context, BrevoraTableEntry &target, BrevoraPreparedRows &prepared) const;
};

} // namespace duckdb
