/*
 * Turns one server listing of a schema's tables into catalog entries: a name not yet known becomes
 * either a refusal with its reason or a BrevoraTableEntry built from the listed columns.
 */
#include "catalog/brevora_table_set.hpp"

#include "client/brevora_federation_types.hpp"
#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_listed_names.hpp"
#include "catalog/brevora_schema_entry.hpp"
#include "catalog/brevora_table_entry.hpp"

#include "duckdb/parser/parsed_data/create_table_info.hpp"

namespace duckdb {

void BrevoraTableSet::LoadEntries(ClientContext &context, BrevoraLoadResult &result,
                                  const case_insensitive_set_t &known_names) {
	auto listed = catalog.GetApi().ListTables(catalog.catalog_id, schema.schema_id);
	for (auto &table : listed) {
		// Recorded before either skip below, so that known and refused tables count as listed too.
		result.listed_names.insert(table.name);
		if (known_names.find(table.name) != known_names.end()) {
			continue;
		}
		auto problem = ListedRelationProblem(table.name, table.columns);
		if (!problem.empty()) {
			result.refused[table.name] = std::move(problem);
			continue;
		}
		CreateTableInfo info;
		info.catalog = catalog.GetName();
		info.schema = schema.name;
		info.table = table.name;
		if (table.has_description) {
			info.comment = Value(table.description);
		}
		// One flag per table: it is handed to ResolveColumnType with each column and then goes to
		// the entry as types_exact.
		bool types_exact = true;
		for (auto &column : table.columns) {
			auto type = ResolveColumnType(context, column, types_exact);
			ColumnDefinition definition(column.name, std::move(type));
			if (column.has_description) {
				definition.SetComment(Value(column.description));
			}
			info.columns.AddColumn(std::move(definition));
		}
		// The last argument is is_view, false for everything this listing yields.
		result.entries[table.name] =
		    make_shared_ptr<BrevoraTableEntry>(catalog, schema, info, catalog.catalog_id, schema.schema_id, table.id,
		                                       types_exact, table.column_restricted_for_principal, false);
	}
}

} // namespace duckdb
