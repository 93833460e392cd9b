/*
 * Works out where unqualified names of a statement would land, comparing the connection's search
 * path with the one catalog and one schema the server can be given. ResolveServerTarget first
 * requires all catalogs to be in server-side mode behind one endpoint and token, then picks the
 * catalog, and ResolveDefaultSchema picks its schema through ListSearchPathSchemas. Doubtful cases
 * yield a result that is not ok or carries a reason; the code here throws no refusal itself.
 */
#include "routing/brevora_server_target.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_schema_entry.hpp"

#include "duckdb/catalog/catalog_search_path.hpp"
#include "duckdb/main/client_data.hpp"
#include "duckdb/main/database_manager.hpp"

namespace duckdb {

namespace {

string AttachedName(BrevoraCatalog &catalog) {
	return catalog.GetName();
}

} // namespace

vector<BrevoraSearchPathSchema> ListSearchPathSchemas(ClientContext &context, BrevoraCatalog &catalog) {
	vector<BrevoraSearchPathSchema> result;
	auto &search_path = ClientData::Get(context).catalog_search_path;
	if (!search_path) {
		return result;
	}
	auto &default_database = DatabaseManager::GetDefaultDatabase(context);
	case_insensitive_set_t listed;
	for (auto &entry : search_path->Get()) {
		// A search path entry without a catalog stands for the default database, so it is matched
		// under that name.
		auto entry_catalog = entry.catalog.empty() ? default_database : entry.catalog;
		if (entry.schema.empty() || !StringUtil::CIEquals(entry_catalog, AttachedName(catalog)) ||
		    listed.count(entry.schema)) {
			continue;
		}
		// Recorded before the lookup, so a schema missing from the catalog is not looked up again
		// when the path repeats it, even in other letter case.
		listed.insert(entry.schema);
		auto schema = catalog.GetSchema(context, entry.schema, OnEntryNotFound::RETURN_NULL);
		if (schema) {
			result.push_back({entry.schema, schema->Cast<BrevoraSchemaEntry>().schema_id});
		}
	}
	return result;
}

// Three outcomes: no schema on the path leaves -1 and no reason, one gives its id, and two or more
// leave -1 with a reason naming the first two.
BrevoraDefaultSchema ResolveDefaultSchema(ClientContext &context, BrevoraCatalog &catalog) {
	BrevoraDefaultSchema result;
	auto schemas = ListSearchPathSchemas(context, catalog);
	if (schemas.size() == 1) {
		result.default_schema_id = schemas[0].schema_id;
	} else if (schemas.size() > 1) {
		result.schema_reason = StringUtil::Format(
		    "an unqualified name in it could resolve in schema \"%s\" or \"%s\" of catalog \"%s\", and the server can "
		    "be told only one default schema",
		    schemas[0].name, schemas[1].name, AttachedName(catalog));
	}
	return result;
}

case_insensitive_set_t CollectResolvableCatalogs(ClientContext &context) {
	case_insensitive_set_t result;
	auto &default_database = DatabaseManager::GetDefaultDatabase(context);
	result.insert(default_database);
	auto &search_path = ClientData::Get(context).catalog_search_path;
	if (search_path) {
		auto add = [&](const string &name) {
			result.insert(name.empty() ? default_database : name);
		};
		for (auto &entry : search_path->Get()) {
			add(entry.catalog);
		}
		add(search_path->GetDefault().catalog);
	}
	// An empty default database name would otherwise count as a catalog.
	result.erase(string());
	return result;
}

BrevoraServerTarget ResolveServerTarget(ClientContext &context, const BrevoraStatementSummary &summary,
                                        optional_ptr<BrevoraCatalog> write_target) {
	BrevoraServerTarget target;
	vector<reference<BrevoraCatalog>> catalogs;
	if (write_target) {
		catalogs.push_back(*write_target);
	}
	for (auto &catalog : summary.catalogs) {
		if (!write_target || &catalog.get() != write_target.get()) {
			catalogs.push_back(catalog);
		}
	}
	// No catalog at all gives a target that is not ok and has an empty reason, so callers cannot
	// count on a reason being set.
	if (catalogs.empty()) {
		return target;
	}
	auto &first = catalogs[0].get();
	for (auto &entry : catalogs) {
		auto &catalog = entry.get();
		// The mode is required of every catalog, the write target included, and the first failure
		// decides the reason.
		if (!catalog.LocalExecutionDisabled(context)) {
			target.reason = StringUtil::Format("it also reads catalog \"%s\", which is not in server-side execution "
			                                   "mode -- a statement cannot be half executed on the server",
			                                   AttachedName(catalog));
			return target;
		}
		if (!catalog.GetClient().SameEndpointAndToken(first.GetClient())) {
			target.reason = StringUtil::Format("catalogs \"%s\" and \"%s\" are on different Brevora servers, or were "
			                                   "attached with different tokens, so one statement cannot read both",
			                                   AttachedName(first), AttachedName(catalog));
			return target;
		}
	}
	auto resolvable_names = CollectResolvableCatalogs(context);
	vector<reference<BrevoraCatalog>> resolvable;
	for (auto &entry : catalogs) {
		if (resolvable_names.count(AttachedName(entry.get()))) {
			resolvable.push_back(entry);
		}
	}
	optional_ptr<BrevoraCatalog> chosen;
	if (write_target) {
		chosen = write_target;
		// The server resolves unqualified names inside the write target, so any other catalog of
		// the statement that such a name could reach locally rules the target out.
		for (auto &entry : resolvable) {
			if (&entry.get() != write_target.get()) {
				target.reason = StringUtil::Format("an unqualified name in it could resolve to catalog \"%s\" locally "
				                                   "but would resolve inside \"%s\" on the server",
				                                   AttachedName(entry.get()), AttachedName(*write_target));
				return target;
			}
		}
	} else if (catalogs.size() > 1 && !resolvable.empty()) {
		// For reads from catalogs a and b: if only b is resolvable, b is chosen; if both are,
		// there is no single target; if neither is, the first one serves. A lone catalog is chosen
		// in any case.
		if (resolvable.size() > 1) {
			return target;
		}
		chosen = &resolvable[0].get();
	} else {
		chosen = &first;
	}
	auto schema = ResolveDefaultSchema(context, *chosen);
	target.catalog = chosen;
	target.default_schema_id = schema.default_schema_id;
	// An ambiguous schema does not clear ok, so callers must test schema_reason separately.
	target.schema_reason = schema.schema_reason;
	target.ok = true;
	return target;
}

} // namespace duckdb
