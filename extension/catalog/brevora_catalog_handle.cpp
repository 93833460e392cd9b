#include "catalog/brevora_catalog_handle.hpp"

#include "catalog/brevora_catalog.hpp"

#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/database_manager.hpp"

namespace duckdb {

BrevoraCatalogHandle::BrevoraCatalogHandle(BrevoraCatalog &catalog_p)
    : database(catalog_p.GetAttached().shared_from_this()), name(catalog_p.GetAttached().GetName()),
      catalog(&catalog_p) {
}

optional_ptr<BrevoraCatalog> BrevoraCatalogHandle::IfAttached(ClientContext &context) const {
	// Held while comparing, so that no other database can be created at the same address meanwhile.
	auto held = database.lock();
	if (!held || DatabaseManager::Get(context).GetDatabase(name) != held) {
		return nullptr;
	}
	return catalog;
}

} // namespace duckdb
