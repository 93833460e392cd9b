//===----------------------------------------------------------------------===//
// __brevora_pending_insert(id): feeds an insert's rows to its Parquet COPY.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class ExtensionLoader;

void RegisterPendingInsertFunction(ExtensionLoader &loader);

} // namespace duckdb
