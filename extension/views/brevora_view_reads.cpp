#include "views/brevora_view_reads.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry/schema_catalog_entry.hpp"
#include "duckdb/catalog/catalog_entry/table_catalog_entry.hpp"
#include "duckdb/catalog/catalog_entry/view_catalog_entry.hpp"
#include "duckdb/catalog/catalog_search_path.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/planner/binder.hpp"
#include "duckdb/planner/logical_operator.hpp"
#include "duckdb/planner/operator/logical_get.hpp"

namespace duckdb {

namespace {

//! The table functions the server itself may run; none of them reads anything outside the query.
const case_insensitive_set_t &AllowedTableFunctions() {
	static const case_insensitive_set_t names {"range", "generate_series", "unnest", "repeat"};
	return names;
}

bool IsBrevoraCatalog(Catalog &catalog) {
	return catalog.GetCatalogType() == "brevora";
}

string RelationName(CatalogEntry &entry) {
	return entry.ParentCatalog().GetName() + "." + entry.ParentSchema().name + "." + entry.name;
}

void CollectForeignReads(LogicalOperator &op, vector<string> &reads) {
	if (op.type == LogicalOperatorType::LOGICAL_GET) {
		auto &get = op.Cast<LogicalGet>();
		auto table = get.GetTable();
		if (table) {
			if (!IsBrevoraCatalog(table->ParentCatalog())) {
				reads.push_back("the table " + RelationName(*table));
			}
		} else if (AllowedTableFunctions().count(get.function.name) == 0) {
			reads.push_back("the table function " + get.function.name);
		}
	}
	for (auto &child : op.children) {
		CollectForeignReads(*child, reads);
	}
}

//! Views being checked on this thread: a view that reads itself is left to the engine's own
//! recursion error instead of being checked again without end.
thread_local vector<const ViewCatalogEntry *> views_in_check;

struct ViewCheckScope {
	explicit ViewCheckScope(const ViewCatalogEntry &view) {
		views_in_check.push_back(&view);
	}
	~ViewCheckScope() {
		views_in_check.pop_back();
	}
};

} // namespace

void CheckServerViewReads(ClientContext &context, ViewCatalogEntry &view) {
	for (auto checking : views_in_check) {
		if (checking == &view) {
			return;
		}
	}
	ViewCheckScope scope(view);
	vector<string> reads;
	auto binder = Binder::CreateBinder(context);
	binder->SetCatalogLookupCallback([&reads](CatalogEntry &entry) {
		bool relation = entry.type == CatalogType::TABLE_ENTRY || entry.type == CatalogType::VIEW_ENTRY;
		if (relation && !IsBrevoraCatalog(entry.ParentCatalog())) {
			reads.push_back(string(entry.type == CatalogType::VIEW_ENTRY ? "the view " : "the table ") +
			                RelationName(entry));
		}
	});
	// Names in the definition resolve as the engine resolves them for the view itself: in the
	// view's own schema and catalog first.
	auto &catalog = view.ParentCatalog();
	binder->EntryRetriever().SetSearchPath({CatalogSearchEntry(catalog.GetName(), view.ParentSchema().name),
	                                        CatalogSearchEntry(catalog.GetName(), INVALID_SCHEMA)});
	auto query = view.GetQuery().Copy();
	auto bound = binder->Bind(*query);
	if (bound.plan) {
		CollectForeignReads(*bound.plan, reads);
	}
	if (reads.empty()) {
		return;
	}
	std::sort(reads.begin(), reads.end());
	reads.erase(std::unique(reads.begin(), reads.end()), reads.end());
	throw InvalidInputException("Brevora view \"%s\" is not run: its definition from the server reads %s, and a "
	                            "server view may read only tables and views of attached brevora catalogs and the "
	                            "table functions range, generate_series, unnest and repeat.",
	                            view.name, StringUtil::Join(reads, ", "));
}

} // namespace duckdb
