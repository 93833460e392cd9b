//===----------------------------------------------------------------------===//
// The hooks that send statements, or single scans, to the server.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

void RegisterRemoteExecution(DBConfig &config);

} // namespace duckdb
