/*
 * Turns the server's list of schemas into catalog entries, passing back in one result the names
 * listed, the entries built and the reason for a refusal.
 */
#include "catalog/brevora_schema_set.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_schema_entry.hpp"

#include "duckdb/parser/parsed_data/create_schema_info.hpp"

namespace duckdb {

void BrevoraSchemaSet::LoadEntries(ClientContext &context, BrevoraLoadResult &result,
                                   const case_insensitive_set_t &known_names) {
	auto listed = catalog.GetApi().ListSchemas(catalog.catalog_id);
	for (auto &schema : listed) {
		result.listed_names.insert(schema.name);
		// A known name is still reported as listed above, but gets no second entry, so this load
		// does not replace the one already known.
		if (known_names.find(schema.name) != known_names.end()) {
			continue;
		}
		// The engine reads an empty schema name as "the default schema".
		if (schema.name.empty()) {
			result.refused[schema.name] = "it has an empty name";
			continue;
		}
		CreateSchemaInfo info;
		info.catalog = catalog.GetName();
		info.schema = schema.name;
		result.entries[schema.name] = make_shared_ptr<BrevoraSchemaEntry>(catalog, info, schema.id);
	}
}

} // namespace duckdb
