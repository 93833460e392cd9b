//===----------------------------------------------------------------------===//
// brevora_cached(statement, parameters...): answers a statement from the local result cache.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class ExtensionLoader;

void RegisterBrevoraCachedFunction(ExtensionLoader &loader);

} // namespace duckdb
