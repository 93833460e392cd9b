//===----------------------------------------------------------------------===//
// brevora_snapshot_id(table) and brevora_snapshot_token(table, ...).
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class ExtensionLoader;

// The token function is registered with one required table name and further optional ones; the id
// function takes exactly one.
void RegisterSnapshotFunctions(ExtensionLoader &loader);

} // namespace duckdb
