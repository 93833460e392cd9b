//===----------------------------------------------------------------------===//
// The server cannot place an unqualified table name when no default schema was sent with a
// statement. When the client knew why it sent none (the search path named two schemas), that
// reason is told with the server's error, so the user learns what to qualify.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

//! Call from inside a catch block of a /queries/run request: raises the error with the reason
//! when it applies, else rethrows the exception being handled unchanged.
[[noreturn]] void RethrowWithSchemaReason(const std::exception &error, const string &schema_reason);

} // namespace duckdb
