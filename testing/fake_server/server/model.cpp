/*
 * Finds catalogs, schemas, tables and views, by id through map lookups or by name through a scan
 * that ignores case. Nested lookups go down from the catalog and give null as soon as one level is
 * missing. The results point into the model's own maps and no lock is taken here, so the caller
 * must hold `Model::mutex` while using them.
 */
#include "model.hpp"

#include <cctype>

namespace fake {

bool EqualsIgnoreCase(const std::string &a, const std::string &b) {
	if (a.size() != b.size()) {
		return false;
	}
	for (size_t i = 0; i < a.size(); i++) {
		// The casts matter: `std::tolower` is undefined for negative values, which a plain `char`
		// above 127 can have.
		if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
			return false;
		}
	}
	return true;
}

Catalog *Model::FindCatalog(int64_t id) {
	auto it = catalogs.find(id);
	return it == catalogs.end() ? nullptr : &it->second;
}

Catalog *Model::FindCatalogByName(const std::string &name) {
	// Scans in ascending id order, so the lowest id wins if two names differ only in case.
	for (auto &entry : catalogs) {
		if (EqualsIgnoreCase(entry.second.name, name)) {
			return &entry.second;
		}
	}
	return nullptr;
}

Schema *Model::FindSchema(int64_t catalog_id, int64_t schema_id) {
	auto catalog = FindCatalog(catalog_id);
	if (!catalog) {
		return nullptr;
	}
	auto it = catalog->schemas.find(schema_id);
	return it == catalog->schemas.end() ? nullptr : &it->second;
}

Schema *Model::FindSchemaByName(Catalog &catalog, const std::string &name) {
	for (auto &entry : catalog.schemas) {
		if (EqualsIgnoreCase(entry.second.name, name)) {
			return &entry.second;
		}
	}
	return nullptr;
}

Table *Model::FindTable(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	auto schema = FindSchema(catalog_id, schema_id);
	if (!schema) {
		return nullptr;
	}
	// Looks only inside the given schema: a table id that exists under another schema gives null.
	auto it = schema->tables.find(table_id);
	return it == schema->tables.end() ? nullptr : &it->second;
}

View *Model::FindView(int64_t catalog_id, int64_t schema_id, int64_t view_id) {
	auto schema = FindSchema(catalog_id, schema_id);
	if (!schema) {
		return nullptr;
	}
	auto it = schema->views.find(view_id);
	return it == schema->views.end() ? nullptr : &it->second;
}

Table *Model::FindTableByName(const std::string &catalog_name, const std::string &schema_name,
                              const std::string &table_name, Catalog **catalog_out, Schema **schema_out) {
	auto catalog = FindCatalogByName(catalog_name);
	if (!catalog) {
		return nullptr;
	}
	auto schema = FindSchemaByName(*catalog, schema_name);
	if (!schema) {
		return nullptr;
	}
	for (auto &entry : schema->tables) {
		if (EqualsIgnoreCase(entry.second.name, table_name)) {
			// The out parameters are written only on a match and keep their old values otherwise.
			if (catalog_out) {
				*catalog_out = catalog;
			}
			if (schema_out) {
				*schema_out = schema;
			}
			return &entry.second;
		}
	}
	return nullptr;
}

} // namespace fake
