//===----------------------------------------------------------------------===//
// A server view's SQL comes from the server but would run here with the user's local access: it
// could read local files or tables and hand them to a URL. Before such a definition is bound,
// it is bound once on its own and refused unless it reads only what the server could read itself.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class ViewCatalogEntry;

//! Raises InvalidInputException naming the view and what it reads unless every relation in its
//! bound query is a table or view of an attached brevora catalog (or one of its own CTEs) and
//! every table function in it is one of range, generate_series, unnest and repeat.
void CheckServerViewReads(ClientContext &context, ViewCatalogEntry &view);

} // namespace duckdb
