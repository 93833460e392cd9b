//===----------------------------------------------------------------------===//
// Refusal of brevora scans that must be executed on the Brevora server. This build reads tables
// only locally; a scan it may not read locally is refused while the statement is planned, naming
// the table, and is never read locally instead. Refusing later, once the statement executes,
// would leave the engine treating the error as fatal to the whole database.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/optimizer/optimizer_extension.hpp"

namespace duckdb {

//! Why a catalog's scans are executed on the server. The first that holds is reported, in the
//! order the catalog decides it: the server's policy, then the catalog's storage, then the
//! session setting (the only one a user can change).
enum class BrevoraLocalExecutionBlock : uint8_t { NONE, SERVER_POLICY, STORAGE_CANNOT_PRESIGN, SESSION_SETTING };

BrevoraLocalExecutionBlock ChooseLocalExecutionBlock(bool policy_allows_local, bool storage_presigns,
                                                     bool setting_disables_local);

//! The refusal text for a scan of `relation` whose routing class is `routing_class`
//! (1: local execution is off for its catalog, 2: a row-level policy protects it).
string ServerScanRefusalMessage(const string &relation, bool is_view, int routing_class,
                                BrevoraLocalExecutionBlock block);

//! The optimizer step: refuses a write to a withheld view, then raises for the first brevora
//! scan of the plan that may not be read locally, unless the statement is a plain EXPLAIN;
//! leaves every plan unchanged.
void RefuseScansExecutedOnServer(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan);

} // namespace duckdb
