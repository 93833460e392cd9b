/*
 * Finds the current snapshot id of a table given by name or by ids. ResolveSnapshotTable looks the
 * name up in the engine's catalog, checks that it is a brevora table, and passes its ids to
 * FetchCurrentSnapshotId, which weighs the client's listing cache against the server's answer.
 * Unusable names throw, while a gone or protected table comes back as a status that
 * ResolveSnapshotTable turns into false.
 */
#include "cache/brevora_snapshot_fetch.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_schema_entry.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "duckdb/parser/qualified_name.hpp"
#include "scan/brevora_table_invalidation.hpp"

namespace duckdb {

namespace {

const char *const NOT_A_TABLE = "brevora snapshot functions: \"%s\" is not a table (a view has no snapshot id of its own)";

} // namespace

SnapshotFetchResult FetchCurrentSnapshotId(ClientContext &context, BrevoraCatalog &catalog, int64_t catalog_id,
                                           int64_t schema_id, int64_t table_id, bool use_listing_cache) {
	auto &client = catalog.GetClient();
	auto &listing = client.ListingCache();
	SnapshotFetchResult result;
	BrevoraTableSnapshot cached;
	string cached_etag;
	// Read even when use_listing_cache is false: the request needs the ETag, and a 304 answer
	// needs the cached id.
	bool have_cached = listing.Get(catalog_id, schema_id, table_id, cached, cached_etag);
	if (use_listing_cache && have_cached) {
		result.snapshot_id = cached.snapshot_id;
		return result;
	}
	auto answer = catalog.GetApi().GetTableSnapshot(catalog_id, schema_id, table_id,
	                                                have_cached ? cached_etag : string());
	if (answer.not_found) {
		result.status = SnapshotFetchStatus::NOT_FOUND;
		return result;
	}
	if (answer.protected_by_policy) {
		// What was cached before the table became protected must not answer later reads.
		InvalidateTableCaches(context, client, catalog_id, schema_id, table_id);
		result.status = SnapshotFetchStatus::PROTECTED;
		return result;
	}
	if (answer.not_modified) {
		if (!have_cached) {
			// Only possible from a server that ignores the absent If-None-Match.
			throw IOException("Brevora snapshot request for table %lld answered 304 without a cached snapshot",
			                  table_id);
		}
		result.snapshot_id = cached.snapshot_id;
		return result;
	}
	// The id is copied before the snapshot is moved into the listing. With id 7 cached, a 304
	// returns 7, while a full answer with 8 returns 8 and is stored for the next call.
	result.snapshot_id = answer.snapshot.snapshot_id;
	listing.Put(catalog_id, schema_id, table_id, std::move(answer.snapshot), std::move(answer.etag));
	return result;
}

bool ResolveSnapshotTable(ClientContext &context, const string &name, ResolvedSnapshotTable &resolved) {
	if (name.empty()) {
		throw InvalidInputException("brevora snapshot functions: table name must not be empty");
	}
	// Counted before the lookup, so "a.b.c.d" with its four parts gets this message and not a
	// failed catalog lookup.
	auto parts = QualifiedName::ParseComponents(name);
	if (parts.size() > 3) {
		throw InvalidInputException(
		    "brevora snapshot functions: \"%s\" has too many parts; expected table, schema.table or "
		    "catalog.schema.table",
		    name);
	}
	auto qualified = QualifiedName::Parse(name);
	EntryLookupInfo lookup(CatalogType::TABLE_ENTRY, qualified.name);
	auto &entry = Catalog::GetEntry(context, qualified.catalog, qualified.schema, lookup);
	if (entry.type != CatalogType::TABLE_ENTRY) {
		throw InvalidInputException(NOT_A_TABLE, name);
	}
	auto &catalog = entry.ParentCatalog();
	// Must stay ahead of the casts below, which do not check the real type in release builds.
	if (catalog.GetCatalogType() != "brevora") {
		throw InvalidInputException("brevora snapshot functions: \"%s\" is not a brevora table", name);
	}
	auto &table = entry.Cast<BrevoraTableEntry>();
	// A view can also be a BrevoraTableEntry that passes the type check above, so the flag is
	// tested as well.
	if (table.is_view) {
		throw InvalidInputException(NOT_A_TABLE, name);
	}
	auto &brevora_catalog = catalog.Cast<BrevoraCatalog>();
	// The ids and the endpoint are filled in even when the result is false; snapshot_id is set
	// only with true.
	resolved.catalog_id = table.catalog_id;
	resolved.schema_id = table.schema_id;
	resolved.table_id = table.table_id;
	resolved.endpoint = brevora_catalog.GetClient().GetEndpoint();
	auto fetched =
	    FetchCurrentSnapshotId(context, brevora_catalog, table.catalog_id, table.schema_id, table.table_id, false);
	switch (fetched.status) {
	case SnapshotFetchStatus::OK:
		resolved.snapshot_id = fetched.snapshot_id;
		return true;
	case SnapshotFetchStatus::NOT_FOUND:
		BrevoraSchemaEntry::InvalidateTables(table.ParentSchema().Cast<BrevoraSchemaEntry>());
		return false;
	default:
		return false;
	}
}

} // namespace duckdb
