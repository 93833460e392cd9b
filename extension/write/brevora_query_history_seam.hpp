//===----------------------------------------------------------------------===//
// Where statements on a brevora catalog open their query-history entry. History is best effort
// and never changes an outcome; until it is recorded this seam records nothing, exactly as when
// brevora_enable_query_history is false.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraCatalog;

void BeginQueryHistory(ClientContext &context, BrevoraCatalog &catalog);
//! Marks the statement as executed on the server, which records its history there itself.
void SuppressQueryHistory(ClientContext &context);

} // namespace duckdb
