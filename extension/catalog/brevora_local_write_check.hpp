//===----------------------------------------------------------------------===//
// The guard in front of the catalog's local write path: a write that reaches it although the
// catalog must execute on the server was never seen by routing.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraCatalog;

//! Refuses when the catalog must execute on the server, except for a plain EXPLAIN.
void CheckLocalWritePath(ClientContext &context, BrevoraCatalog &catalog);
//! The running statement is EXPLAIN without ANALYZE.
bool IsPlainExplain(ClientContext &context);

} // namespace duckdb
