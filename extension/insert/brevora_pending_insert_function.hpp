//===----------------------------------------------------------------------===//
// __brevora_pending_insert(id): reads an insert's parked rows back for its Parquet COPY, on the
// insert's own connection only.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class ExtensionLoader;

void RegisterPendingInsertFunction(ExtensionLoader &loader);

} // namespace duckdb
