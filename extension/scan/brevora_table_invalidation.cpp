/*
 * Walks the databases attached to a connection to find brevora catalogs, either to look up one
 * client by id or to make attachments of the same server catalog forget a table together. Both
 * walks share one filter that skips other kinds of database.
 */
#include "scan/brevora_table_invalidation.hpp"

#include "client/brevora_client.hpp"
#include "client/brevora_tls_trust.hpp"
#include "catalog/brevora_catalog.hpp"

#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/database_manager.hpp"

namespace duckdb {

// The type string is checked before the cast, which relies on it.
static optional_ptr<BrevoraCatalog> AsBrevoraCatalog(AttachedDatabase &database) {
	if (database.IsSystem() || database.IsTemporary()) {
		return nullptr;
	}
	auto &catalog = database.GetCatalog();
	if (catalog.GetCatalogType() != "brevora") {
		return nullptr;
	}
	return &catalog.Cast<BrevoraCatalog>();
}

// The pointer is borrowed: the catalog owns the client, so it must not be kept beyond the
// attachment.
BrevoraClient *FindAttachedClient(ClientContext &context, int64_t client_id) {
	for (auto &database : DatabaseManager::Get(context).GetDatabases(context)) {
		auto catalog = AsBrevoraCatalog(*database);
		if (catalog && catalog->client && catalog->client->client_id == client_id) {
			return catalog->client.get();
		}
	}
	return nullptr;
}

void InvalidateTableCaches(ClientContext &context, BrevoraClient &client, int64_t catalog_id, int64_t schema_id,
                           int64_t table_id) {
	auto endpoint = client.credentials->GetEndpoint();
	for (auto &database : DatabaseManager::Get(context).GetDatabases(context)) {
		auto catalog = AsBrevoraCatalog(*database);
		if (!catalog || catalog->catalog_id != catalog_id) {
			continue;
		}
		// Catalog ids are compared together with the endpoint, as two servers may use the same
		// number. The caller's own attachment is not skipped.
		auto &other = BrevoraCatalog::GetClient(*catalog);
		if (!EndpointIdentityEquals(other.credentials->GetEndpoint(), endpoint)) {
			continue;
		}
		if (other.listing_cache) {
			other.listing_cache->Erase(catalog_id, schema_id, table_id);
		}
		if (other.manifest_cache) {
			other.manifest_cache->Erase(catalog_id, schema_id, table_id);
		}
		if (other.signed_url_cache) {
			other.signed_url_cache->Erase(catalog_id, schema_id, table_id);
		}
	}
}

} // namespace duckdb
