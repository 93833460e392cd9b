//===----------------------------------------------------------------------===//
// Finding the attachments of a connection: the client behind a "brevorafs:" identity, and
// every attachment of one server catalog on one endpoint, whose caches must forget a table
// together.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraClient;

//! The client of the attached brevora catalog with that client id, or null.
BrevoraClient *FindAttachedClient(ClientContext &context, int64_t client_id);

//! Erases the table from the listing, manifest and signed-URL caches of every attachment of
//! the same server catalog on the same endpoint as `client`.
void InvalidateTableCaches(ClientContext &context, BrevoraClient &client, int64_t catalog_id, int64_t schema_id,
                           int64_t table_id);

} // namespace duckdb
