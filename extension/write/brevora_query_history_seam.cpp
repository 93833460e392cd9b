/*
 * Both functions are empty: calling them leaves context and catalog untouched.
 */
#include "write/brevora_query_history_seam.hpp"

namespace duckdb {

void BeginQueryHistory(ClientContext &context, BrevoraCatalog &catalog) {
}

void SuppressQueryHistory(ClientContext &context) {
}

} // namespace duckdb
