// What /queries/run does beyond running the text: a statement sent without a default schema
// resolves unqualified table names nowhere (QUERY_TABLE_CONTEXT_MISSING), a protected table
// shows a reader only the rows its row predicate lets through, and the answer is streamed in
// several pieces over time, cut at arbitrary bytes rather than at line ends.
#pragma once

#include "context.hpp"

namespace fake {

//! The first table name the statement writes without a schema, or empty. Such a name has no
//! place to resolve when the request carries no default schema.
std::string UnqualifiedTableName(duckdb::Connection &con, const std::string &text);
//! In an open transaction of `con`, removes the rows each protected table's predicate hides;
//! the caller rolls the transaction back after the read.
void HideRowsOutsidePolicies(duckdb::Connection &con, Catalog &catalog);
void StreamInPieces(httplib::Response &res, std::string body);
//! Lists the tables a statement created (CREATE TABLE AS) as tables of the catalog, with a snapshot.
void AdoptCreatedTables(ServerContext &ctx, Catalog &catalog);

} // namespace fake
