/*
 * Keeps a view's server ids, columns and ETag beside the engine's own view entry, and on request
 * presents the view as a table entry with the same name and columns, for reads that go through the
 * server. One mutex guards the two members that change after construction, the ETag and that table
 * entry.
 */
#include "views/brevora_view_entry.hpp"

#include "duckdb/parser/parsed_data/create_table_info.hpp"
#include "duckdb/parser/parsed_data/create_view_info.hpp"

namespace duckdb {

BrevoraViewEntry::BrevoraViewEntry(Catalog &catalog, SchemaCatalogEntry &schema, CreateViewInfo &info,
                                   int64_t catalog_id, int64_t schema_id, int64_t view_id, string etag_p,
                                   bool withheld, bool types_exact)
    : ViewCatalogEntry(catalog, schema, info), catalog_id(catalog_id), schema_id(schema_id), view_id(view_id),
      withheld(withheld), types_exact(types_exact), column_names(info.names), column_types(info.types),
      etag(std::move(etag_p)) {
}

BrevoraViewEntry::~BrevoraViewEntry() {
}

string BrevoraViewEntry::GetETag() {
	lock_guard<mutex> guard(lock);
	return etag;
}

void BrevoraViewEntry::SetETag(string new_etag) {
	lock_guard<mutex> guard(lock);
	etag = std::move(new_etag);
}

BrevoraTableEntry &BrevoraViewEntry::GetPolicyTableEntry() {
	lock_guard<mutex> guard(lock);
	// Checked and built under the lock, so concurrent callers share one entry. It is never
	// replaced, so the reference stays good as long as this view lives.
	if (!table_entry) {
		CreateTableInfo info;
		info.catalog = ParentCatalog().GetName();
		info.schema = ParentSchema().name;
		info.table = name;
		// The shorter list bounds the loop: three names with two types give two columns.
		auto count = MinValue(column_names.size(), column_types.size());
		for (idx_t i = 0; i < count; i++) {
			info.columns.AddColumn(ColumnDefinition(column_names[i], column_types[i]));
		}
		table_entry = make_uniq<BrevoraTableEntry>(ParentCatalog(), ParentSchema(), info, catalog_id, schema_id,
		                                           view_id, types_exact, false, true);
	}
	return *table_entry;
}

} // namespace duckdb
