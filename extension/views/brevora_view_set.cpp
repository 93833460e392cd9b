/*
 * Builds local view entries from the server's answers and decides which entry the engine binds in
 * each statement. Loading lists the schema's views, fetches the new ones that pass the name and
 * column check, and builds a normal entry from the SQL or a placeholder entry when a policy
 * withholds it. Resolving reuses a choice already stored for the statement; otherwise it asks the
 * server, rebuilds the entry if needed and stores the choice in the client state. A view that is
 * bound from its SQL must first pass CheckServerViewReads.
 */
#include "views/brevora_view_set.hpp"

#include "client/brevora_api.hpp"
#include "client/brevora_federation_types.hpp"
#include "client/brevora_server_errors.hpp"
#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_listed_names.hpp"
#include "views/brevora_view_reads.hpp"
#include "catalog/brevora_schema_entry.hpp"
#include "views/brevora_view_entry.hpp"
#include "write/brevora_client_state.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/parser/parsed_data/create_view_info.hpp"
#include "duckdb/parser/statement/select_statement.hpp"

namespace duckdb {

bool FillViewColumns(ClientContext &context, CreateViewInfo &info, const vector<BrevoraColumnInfo> &columns) {
	bool exact = true;
	for (auto &column : columns) {
		// Type and name are pushed in the same turn, so the two lists stay aligned by index. The
		// one flag goes through every call, which makes the result speak for the whole view.
		info.types.push_back(ResolveColumnType(context, column, exact));
		info.names.push_back(column.name);
	}
	return exact;
}

// Stores the text as the server sent it beside the parsed query, because ResolveView later
// compares that text with the server's to see a changed definition. Columns are left to
// FillViewColumns.
static unique_ptr<CreateViewInfo> MakeCreateViewInfo(const string &catalog_name, const string &schema_name,
                                                     const string &view_name, const string &sql,
                                                     unique_ptr<SelectStatement> query) {
	auto info = make_uniq<CreateViewInfo>(catalog_name, schema_name, view_name);
	info->sql = sql;
	info->query = std::move(query);
	return info;
}

unique_ptr<CreateViewInfo> MakeViewInfoFromSql(ClientContext &context, const string &catalog_name,
                                               const string &schema_name, const string &view_name, const string &sql,
                                               const vector<BrevoraColumnInfo> &columns) {
	unique_ptr<SelectStatement> query;
	try {
		query = CreateViewInfo::ParseSelect(sql);
	} catch (std::exception &) {
		throw InvalidInputException("Brevora view SQL we cannot re-parse: %s", view_name);
	}
	auto info = MakeCreateViewInfo(catalog_name, schema_name, view_name, sql, std::move(query));
	FillViewColumns(context, *info, columns);
	return info;
}

shared_ptr<BrevoraViewEntry> BrevoraViewSet::BuildViewEntry(ClientContext &context, const BrevoraViewInfo &view,
                                                            const string &etag) {
	unique_ptr<SelectStatement> query;
	try {
		query = CreateViewInfo::ParseSelect(view.sql);
	} catch (std::exception &) {
		// Null instead of an error lets the callers differ: LoadEntries leaves the view out and
		// goes on with the others, while ResolveView raises.
		return nullptr;
	}
	auto info = MakeCreateViewInfo(catalog.GetName(), schema.name, view.name, view.sql, std::move(query));
	auto exact = FillViewColumns(context, *info, view.columns);
	return make_shared_ptr<BrevoraViewEntry>(catalog, schema, *info, catalog.catalog_id, schema.schema_id, view.id,
	                                         etag, false, exact);
}

shared_ptr<BrevoraViewEntry> BrevoraViewSet::BuildWithheldViewEntry(ClientContext &context,
                                                                    const BrevoraViewSummary &summary) {
	auto query = CreateViewInfo::ParseSelect(BrevoraViewEntry::WITHHELD_PLACEHOLDER);
	// The placeholder serves only as the query; the SQL text and the ETag stay empty, as there is
	// no definition to compare or revalidate. The columns come from the listing.
	auto info = MakeCreateViewInfo(catalog.GetName(), schema.name, summary.name, string(), std::move(query));
	auto exact = FillViewColumns(context, *info, summary.columns);
	return make_shared_ptr<BrevoraViewEntry>(catalog, schema, *info, catalog.catalog_id, schema.schema_id,
	                                         summary.id, string(), true, exact);
}

void BrevoraViewSet::LoadEntries(ClientContext &context, BrevoraLoadResult &result,
                                 const case_insensitive_set_t &known_names) {
	auto &api = catalog.GetApi();
	auto summaries = api.ListViews(catalog.catalog_id, schema.schema_id);
	for (auto &summary : summaries) {
		// Recorded ahead of every skip below, so views that are known, refused, gone or unparsable
		// still count as listed.
		result.listed_names.insert(summary.name);
		if (known_names.find(summary.name) != known_names.end()) {
			continue;
		}
		auto problem = ListedRelationProblem(summary.name, summary.columns);
		if (!problem.empty()) {
			result.refused[summary.name] = std::move(problem);
			continue;
		}
		// The empty validator says that no local copy exists. A view listed a moment ago may still
		// be not found here, and is then passed over without an error.
		auto answer = api.GetView(catalog.catalog_id, schema.schema_id, summary.id, string());
		if (answer.not_found) {
			continue;
		}
		shared_ptr<BrevoraViewEntry> entry;
		if (answer.protected_by_policy) {
			entry = BuildWithheldViewEntry(context, summary);
		} else {
			// A definition that does not parse leaves the view invisible until it changes.
			entry = BuildViewEntry(context, answer.view, answer.etag);
		}
		if (entry) {
			result.entries[summary.name] = std::move(entry);
		}
	}
}

// Compares by position, names without regard to case and types after resolving them to engine
// types. Columns (id, name) match (ID, Name) but not (name, id). Whether a type was exact plays no
// part.
static bool ViewColumnsMatch(ClientContext &context, BrevoraViewEntry &entry,
                             const vector<BrevoraColumnInfo> &columns) {
	if (columns.size() != entry.column_names.size()) {
		return false;
	}
	for (idx_t i = 0; i < columns.size(); i++) {
		bool exact = true;
		if (!StringUtil::CIEquals(columns[i].name, entry.column_names[i]) ||
		    ResolveColumnType(context, columns[i], exact) != entry.column_types[i]) {
			return false;
		}
	}
	return true;
}

CatalogEntry &BrevoraViewSet::ResolveView(ClientContext &context, BrevoraViewEntry &entry) {
	// A view used twice in a statement gets the same entry both times with one request, as long as
	// the stored choice has not been cleared in between.
	auto chosen = GetStatementView(context, catalog, entry);
	if (chosen) {
		return *chosen;
	}
	// A withheld entry has no ETag to send. If the policy no longer applies, the full definition
	// is needed to replace the placeholder.
	auto validator = entry.withheld ? string() : entry.GetETag();
	auto &api = catalog.GetApi();
	auto answer = api.GetView(entry.catalog_id, entry.schema_id, entry.view_id, validator);
	if (answer.not_found) {
		MarkUnloaded();
		ThrowCatalogRefreshed(
		    StringUtil::Format("Brevora view \"%s\" was dropped or replaced on the server", entry.name));
	}
	if (answer.protected_by_policy) {
		// The listing is read again because it carries the current columns of a withheld view.
		auto summaries = api.ListViews(entry.catalog_id, entry.schema_id);
		BrevoraViewEntry *target = &entry;
		for (auto &summary : summaries) {
			if (summary.id != entry.view_id) {
				continue;
			}
			// An entry already withheld with the same columns is kept, and with it the table entry
			// it has built. If the listing no longer holds the id, the target stays the entry
			// passed in.
			if (!entry.withheld || !ViewColumnsMatch(context, entry, summary.columns)) {
				auto rebuilt = BuildWithheldViewEntry(context, summary);
				catalog.PinEntry(context, rebuilt);
				target = &CreateEntry(entry.name, std::move(rebuilt)).Cast<BrevoraViewEntry>();
			}
			break;
		}
		// This branch returns a table entry and skips both CheckServerViewReads and
		// RecordViewRead, since the view's SQL is not bound locally.
		auto &result = target->GetPolicyTableEntry();
		PutStatementView(context, catalog, entry, result);
		return result;
	}
	CatalogEntry *result = &entry;
	string result_sql = entry.sql;
	if (!answer.not_modified) {
		// Three outcomes: not modified keeps the entry, the same SQL under a new ETag only stores
		// the ETag, and a changed text or a formerly withheld view is rebuilt.
		if (entry.withheld || answer.view.sql != entry.sql) {
			auto rebuilt = BuildViewEntry(context, answer.view, answer.etag);
			if (!rebuilt) {
				throw BinderException("brevora view \"%s\": the server returned a definition that does not parse",
				                      entry.name);
			}
			// Read before CreateEntry, which takes the pointer over.
			result_sql = rebuilt->sql;
			catalog.PinEntry(context, rebuilt);
			result = &CreateEntry(entry.name, std::move(rebuilt));
		} else {
			entry.SetETag(answer.etag);
		}
	}
	// Runs for unmodified entries too, and before anything is recorded: when it raises, no choice
	// is stored, so the next attempt is checked again instead of finding the entry ready.
	CheckServerViewReads(context, result->Cast<ViewCatalogEntry>());
	RecordViewRead(context, {entry.catalog_id, entry.schema_id, entry.view_id, result_sql});
	// Keyed by the entry passed in, not the rebuilt one, to match the lookup at the top.
	PutStatementView(context, catalog, entry, *result);
	return *result;
}

} // namespace duckdb
