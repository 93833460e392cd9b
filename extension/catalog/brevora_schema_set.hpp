//===----------------------------------------------------------------------===//
// BrevoraSchemaSet: the schemas of one attached catalog, listed from the server.
//===----------------------------------------------------------------------===//
#pragma once

#include "catalog/brevora_catalog_set.hpp"

namespace duckdb {

class BrevoraCatalog;

class BrevoraSchemaSet : public BrevoraCatalogSet {
public:
	explicit BrevoraSchemaSet(BrevoraCatalog &catalog) : catalog(catalog) {
	}

protected:
	void LoadEntries(ClientContext &context, BrevoraLoadResult &result,
	                 const case_insensitive_set_t &known_names) override;

private:
	BrevoraCatalog &catalog;
};

} // namespace duckdb
