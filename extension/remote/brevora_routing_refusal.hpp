//===----------------------------------------------------------------------===//
// The two frames every refusal of server-side execution is written in: one for a catalog whose
// statements must run on the server, one for a table a row-level policy protects. The reason
// sits in the middle, so each refusal says what could not be shipped and what the user can do.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

//! Longest statement text the server accepts for /queries/run; exactly this many bytes passes.
static constexpr idx_t BREVORA_QUERY_TEXT_LIMIT = 100000;

string LocalExecutionRefusalMessage(const string &reason);
string ProtectedRelationRefusalMessage(const string &relation, const string &reason);

[[noreturn]] void RaiseLocalExecutionRefusal(const string &reason);
[[noreturn]] void RaiseProtectedRelationRefusal(const string &relation, const string &reason);
//! Routing class 2 (a row-level policy) names the relation; any other class names the mode.
[[noreturn]] void RaiseScanRefusal(int routing_class, const string &relation, const string &reason);

} // namespace duckdb
