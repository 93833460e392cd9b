//===----------------------------------------------------------------------===//
// BrevoraViewSet: the views of one schema, listed from the server with one GET per new view,
// and revalidated against the server once per statement that uses them.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_records.hpp"
#include "catalog/brevora_catalog_set.hpp"

namespace duckdb {

class BrevoraCatalog;
class BrevoraSchemaEntry;
class BrevoraViewEntry;
struct CreateViewInfo;

class BrevoraViewSet : public BrevoraCatalogSet {
public:
	BrevoraViewSet(BrevoraCatalog &catalog, BrevoraSchemaEntry &schema) : catalog(catalog), schema(schema) {
	}

	//! What the engine is to bind for a view of this set in the statement in progress.
	CatalogEntry &ResolveView(ClientContext &context, BrevoraViewEntry &entry);
	//! None when the SQL does not parse.
	shared_ptr<BrevoraViewEntry> BuildViewEntry(ClientContext &context, const BrevoraViewInfo &view,
	                                            const string &etag);
	shared_ptr<BrevoraViewEntry> BuildWithheldViewEntry(ClientContext &context, const BrevoraViewSummary &summary);

protected:
	void LoadEntries(ClientContext &context, BrevoraLoadResult &result,
	                 const case_insensitive_set_t &known_names) override;

private:
	BrevoraCatalog &catalog;
	BrevoraSchemaEntry &schema;
};

//! Appends the columns' engine types and names to the info; true when every type was exact.
bool FillViewColumns(ClientContext &context, CreateViewInfo &info, const vector<BrevoraColumnInfo> &columns);
//! The local definition of a view from its SQL text; raises when the SQL does not parse.
unique_ptr<CreateViewInfo> MakeViewInfoFromSql(ClientContext &context, const string &catalog_name,
                                               const string &schema_name, const string &view_name, const string &sql,
                                               const vector<BrevoraColumnInfo> &columns);

} // namespace duckdb
