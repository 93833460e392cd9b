//===----------------------------------------------------------------------===//
// BrevoraViewEntry: a server view bound locally from its server SQL. When a row-level policy
// withholds the definition, the view stands as a table entry read through the server instead.
//===----------------------------------------------------------------------===//
#pragma once

#include "catalog/brevora_table_entry.hpp"
#include "duckdb.hpp"
#include "duckdb/catalog/catalog_entry/view_catalog_entry.hpp"
#include "duckdb/common/mutex.hpp"

namespace duckdb {

class BrevoraViewEntry : public ViewCatalogEntry {
public:
	//! Parses as a SELECT; run locally it fails with a message saying why.
	static constexpr const char *WITHHELD_PLACEHOLDER =
	    "SELECT error('brevora: this view''s definition is withheld by a row-level policy; it is read through the "
	    "server')";

	BrevoraViewEntry(Catalog &catalog, SchemaCatalogEntry &schema, CreateViewInfo &info, int64_t catalog_id,
	                 int64_t schema_id, int64_t view_id, string etag, bool withheld, bool types_exact);
	~BrevoraViewEntry() override;

	string GetETag();
	void SetETag(string new_etag);
	//! The table entry standing for this view, built on first need and kept with the view.
	BrevoraTableEntry &GetPolicyTableEntry();

	const int64_t catalog_id;
	const int64_t schema_id;
	const int64_t view_id;
	const bool withheld;
	const bool types_exact;
	const vector<string> column_names;
	const vector<LogicalType> column_types;

private:
	mutex lock;
	string etag;
	unique_ptr<BrevoraTableEntry> table_entry;
};

} // namespace duckdb
