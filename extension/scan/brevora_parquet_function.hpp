//===----------------------------------------------------------------------===//
// The engine's own parquet_scan, looked up (and autoloaded when the engine allows it) for the
// table scan and for reading positional-delete files.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/function/table_function.hpp"

namespace duckdb {

//! A copy of the parquet_scan overload taking one VARCHAR; `missing_message` is raised as
//! InvalidInputException when the parquet extension is neither loaded nor loadable.
TableFunction GetParquetScanFunction(ClientContext &context, const string &missing_message);

} // namespace duckdb
