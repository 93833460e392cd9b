//===----------------------------------------------------------------------===//
// BrevoraStatementSummary: what the planner found a statement reads before the engine's own
// optimizer rules ran; the routing of statements to the server decides with it.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraCatalog;

//! One scanned server table, by the server's ids.
struct BrevoraTableRef {
	reference<BrevoraCatalog> catalog;
	int64_t catalog_id;
	int64_t schema_id;
	int64_t table_id;
};

struct BrevoraStatementSummary {
	//! False in a summary nobody filled (an empty slot).
	bool inspected = false;
	//! The statement reads something the server does not have (a local table, a file, client rows).
	bool reads_foreign_relation = false;
	//! The statement calls a scalar function named brevora_*.
	bool calls_brevora_function = false;
	//! The plan still holds a parameter expression.
	bool has_parameters = false;
	//! The distinct catalogs whose tables are scanned, in order of their first scan.
	vector<reference<BrevoraCatalog>> catalogs;
	//! One entry per scan, in scan order; a table scanned twice is listed twice.
	vector<BrevoraTableRef> tables;
};

} // namespace duckdb
