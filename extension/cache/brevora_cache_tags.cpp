#include "cache/brevora_cache_tags.hpp"

#include "cache/brevora_cache_account.hpp"
#include "cache/brevora_cache_key.hpp"
#include "cache/brevora_cache_text.hpp"
#include "cache/brevora_snapshot_fetch.hpp"
#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "duckdb/catalog/catalog_entry.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/planner/binder.hpp"
#include "duckdb/planner/expression/bound_aggregate_expression.hpp"
#include "duckdb/planner/expression/bound_function_expression.hpp"
#include "duckdb/planner/expression/bound_window_expression.hpp"
#include "duckdb/planner/expression_iterator.hpp"
#include "duckdb/planner/logical_operator_visitor.hpp"
#include "duckdb/planner/operator/logical_get.hpp"
#include "duckdb/planner/planner.hpp"
#include "write/brevora_client_state.hpp"

namespace duckdb {

namespace {

// Functions that read the session rather than their arguments; the binder folds their values
// into the plan, so only the lookup of their names shows them.
const char *const SESSION_FUNCTIONS[] = {"getvariable", "current_setting"};

bool ExpressionIsConsistent(Expression &expression) {
	bool consistent = true;
	switch (expression.GetExpressionClass()) {
	case ExpressionClass::BOUND_FUNCTION:
		consistent = expression.Cast<BoundFunctionExpression>().function.stability == FunctionStability::CONSISTENT;
		break;
	case ExpressionClass::BOUND_AGGREGATE:
		consistent = expression.Cast<BoundAggregateExpression>().function.stability == FunctionStability::CONSISTENT;
		break;
	case ExpressionClass::BOUND_WINDOW: {
		auto &window = expression.Cast<BoundWindowExpression>();
		consistent = !window.aggregate || window.aggregate->stability == FunctionStability::CONSISTENT;
		break;
	}
	default:
		break;
	}
	ExpressionIterator::EnumerateChildren(expression, [&](Expression &child) {
		consistent = consistent && ExpressionIsConsistent(child);
	});
	return consistent;
}

// True when a catalog entry the binder looked up belongs to this process: anything but the
// engine's built-ins and the brevora catalogs, or a built-in that reads the session.
bool IsLocalEntry(CatalogEntry &entry) {
	switch (entry.type) {
	case CatalogType::SCHEMA_ENTRY:
	case CatalogType::DATABASE_ENTRY:
		return false;
	default:
		break;
	}
	auto &catalog = entry.ParentCatalog();
	if (catalog.IsSystemCatalog()) {
		for (auto name : SESSION_FUNCTIONS) {
			if (StringUtil::CIEquals(entry.name, name)) {
				return true;
			}
		}
		return false;
	}
	return catalog.GetCatalogType() != "brevora";
}

bool IsAccountCatalog(BrevoraCacheAccount &account, Catalog &catalog) {
	for (auto &account_catalog : account.catalogs) {
		if (&account_catalog.get() == &catalog) {
			return true;
		}
	}
	return false;
}

// Walks the plan; false when it reads anything but brevora tables of the account, or samples.
bool CollectPlanReads(LogicalOperator &op, BrevoraCacheAccount &account, std::set<CacheTableIds> &seen,
                      vector<CacheBoundTable> &tables) {
	if (op.type == LogicalOperatorType::LOGICAL_SAMPLE) {
		return false;
	}
	if (op.type == LogicalOperatorType::LOGICAL_GET) {
		auto &get = op.Cast<LogicalGet>();
		auto table = get.GetTable();
		if (!table || get.extra_info.sample_options) {
			return false;
		}
		auto &catalog = table->ParentCatalog();
		if (catalog.GetCatalogType() != "brevora" || !IsAccountCatalog(account, catalog)) {
			return false;
		}
		auto &entry = table->Cast<BrevoraTableEntry>();
		if (entry.is_view) {
			return false;
		}
		CacheTableIds ids {entry.catalog_id, entry.schema_id, entry.table_id};
		if (seen.insert(ids).second) {
			tables.push_back(CacheBoundTable {ids, &catalog.Cast<BrevoraCatalog>()});
		}
	}
	for (auto &child : op.children) {
		if (!CollectPlanReads(*child, account, seen, tables)) {
			return false;
		}
	}
	return true;
}

} // namespace

bool IsReadOnlyQuery(StatementType type, const StatementProperties &properties) {
	return type == StatementType::SELECT_STATEMENT && properties.modified_databases.empty() &&
	       properties.return_type == StatementReturnType::QUERY_RESULT;
}

bool PlanIsConsistent(LogicalOperator &op) {
	bool consistent = true;
	LogicalOperatorVisitor::EnumerateExpressions(op, [&](unique_ptr<Expression> *expression) {
		consistent = consistent && ExpressionIsConsistent(**expression);
	});
	for (auto &child : op.children) {
		consistent = consistent && PlanIsConsistent(*child);
	}
	return consistent;
}

StatementReads PlanStatementReads(ClientContext &context, BrevoraCacheAccount &account, const string &statement) {
	StatementReads reads;
	auto connection = OpenMirrorConnection(context);
	auto &mirror = *connection->context;
	ClientConfig::GetConfig(mirror).enable_optimizer = false;
	try {
		auto statements = mirror.ParseStatements(statement);
		// Only a query may be answered from an earlier result: anything else (a write, a COPY
		// TO a file, DDL) must run every time.
		if (statements.size() != 1 || statements[0]->type != StatementType::SELECT_STATEMENT) {
			return reads;
		}
		auto type = statements[0]->type;
		// The plan's catalog entries stay valid inside its transaction, which is rolled back, so
		// planning never leaves anything behind.
		connection->BeginTransaction();
		bool local = false;
		bool cacheable = false;
		mirror.RunFunctionInTransaction([&]() {
			Planner planner(mirror);
			planner.binder->SetCatalogLookupCallback([&](CatalogEntry &entry) { local = local || IsLocalEntry(entry); });
			planner.CreatePlan(std::move(statements[0]));
			// The properties the prepared statement would carry: a query that still changes a
			// database (a sequence's next value, a function that writes) is not a read.
			if (!planner.plan || !IsReadOnlyQuery(type, planner.properties) || local ||
			    ReadsProtectedRelation(mirror) || !PlanIsConsistent(*planner.plan)) {
				return;
			}
			std::set<CacheTableIds> seen;
			cacheable = CollectPlanReads(*planner.plan, account, seen, reads.tables) && !reads.tables.empty();
		});
		if (cacheable) {
			for (auto &view : GetViewsRead(mirror)) {
				reads.views.push_back(
				    CacheTag {view.catalog_id, view.schema_id, view.view_id, ViewFingerprint(view.sql)});
			}
		}
		reads.cacheable = cacheable;
	} catch (...) {
		reads.cacheable = false;
	}
	if (connection->HasActiveTransaction()) {
		connection->Rollback();
	}
	if (!reads.cacheable) {
		reads.tables.clear();
		reads.views.clear();
	}
	return reads;
}

bool CollectStatementTags(ClientContext &context, const StatementReads &reads, vector<CacheTag> &tags) {
	tags.clear();
	if (!reads.cacheable) {
		return false;
	}
	for (auto &table : reads.tables) {
		int64_t catalog_id, schema_id, table_id;
		std::tie(catalog_id, schema_id, table_id) = table.ids;
		auto fetched = FetchCurrentSnapshotId(context, *table.catalog, catalog_id, schema_id, table_id, true);
		if (fetched.status != SnapshotFetchStatus::OK) {
			return false;
		}
		tags.push_back(CacheTag {catalog_id, schema_id, table_id, fetched.snapshot_id});
	}
	tags.insert(tags.end(), reads.views.begin(), reads.views.end());
	return true;
}

bool TagsMatchReads(const vector<CacheTag> &tags, const StatementReads &reads) {
	std::set<CacheTableIds> stored_tables, stored_views, bound_tables, bound_views;
	for (auto &tag : tags) {
		auto &into = tag.snapshot_id < 0 ? stored_views : stored_tables;
		into.insert(CacheTableIds {tag.catalog_id, tag.schema_id, tag.table_id});
	}
	for (auto &table : reads.tables) {
		bound_tables.insert(table.ids);
	}
	for (auto &view : reads.views) {
		bound_views.insert(CacheTableIds {view.catalog_id, view.schema_id, view.table_id});
	}
	return stored_tables == bound_tables && stored_views == bound_views;
}

} // namespace duckdb
