//===----------------------------------------------------------------------===//
// BrevoraTableSet: the tables of one schema, listed from the server.
//===----------------------------------------------------------------------===//
#pragma once

#include "catalog/brevora_catalog_set.hpp"

namespace duckdb {

class BrevoraCatalog;
class BrevoraSchemaEntry;

// Holds its catalog and schema by reference, so both must outlive the set.
class BrevoraTableSet : public BrevoraCatalogSet {
public:
	BrevoraTableSet(BrevoraCatalog &catalog, BrevoraSchemaEntry &schema) : catalog(catalog), schema(schema) {
	}

protected:
	// Builds or refuses only tables whose names are not in known_names, yet reports every listed
	// name in the result.
	void LoadEntries(ClientContext &context, BrevoraLoadResult &result,
	                 const case_insensitive_set_t &known_names) override;

private:
	BrevoraCatalog &catalog;
	BrevoraSchemaEntry &schema;
};

} // namespace duckdb
