#include "cache/brevora_cache_tags.hpp"

#include "cache/brevora_cache_account.hpp"
#include "cache/brevora_cache_key.hpp"
#include "cache/brevora_cache_text.hpp"
#include "cache/brevora_snapshot_fetch.hpp"
#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/planner/expression/bound_aggregate_expression.hpp"
#include "duckdb/planner/expression/bound_function_expression.hpp"
#include "duckdb/planner/expression/bound_window_expression.hpp"
#include "duckdb/planner/expression_iterator.hpp"
#include "duckdb/planner/logical_operator_visitor.hpp"
#include "duckdb/planner/operator/logical_get.hpp"
#include "write/brevora_client_state.hpp"

namespace duckdb {

namespace {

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

} // namespace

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

bool CollectPlanTags(ClientContext &context, LogicalOperator &op, BrevoraCacheAccount &account,
                     std::set<CacheTableIds> &seen, vector<CacheTag> &tags) {
	if (op.type == LogicalOperatorType::LOGICAL_GET) {
		auto table = op.Cast<LogicalGet>().GetTable();
		if (!table) {
			return false;
		}
		auto &catalog = table->ParentCatalog();
		if (catalog.GetCatalogType() != "brevora") {
			return false;
		}
		bool of_account = false;
		for (auto &account_catalog : account.catalogs) {
			of_account = of_account || &account_catalog.get() == &catalog;
		}
		if (!of_account) {
			return false;
		}
		auto &entry = table->Cast<BrevoraTableEntry>();
		CacheTableIds ids {entry.catalog_id, entry.schema_id, entry.table_id};
		if (seen.insert(ids).second) {
			if (entry.is_view) {
				return false;
			}
			auto fetched = FetchCurrentSnapshotId(context, catalog.Cast<BrevoraCatalog>(), entry.catalog_id,
			                                      entry.schema_id, entry.table_id, true);
			if (fetched.status != SnapshotFetchStatus::OK) {
				return false;
			}
			tags.push_back(CacheTag {entry.catalog_id, entry.schema_id, entry.table_id, fetched.snapshot_id});
		}
	}
	for (auto &child : op.children) {
		if (!CollectPlanTags(context, *child, account, seen, tags)) {
			return false;
		}
	}
	return true;
}

bool CollectStatementTags(ClientContext &context, BrevoraCacheAccount &account, const string &statement,
                          vector<CacheTag> &tags) {
	auto connection = OpenMirrorConnection(context);
	auto &mirror = *connection->context;
	ClientConfig::GetConfig(mirror).enable_optimizer = false;
	// The plan's catalog entries stay valid while its transaction is open; it is rolled back,
	// so planning never leaves anything behind.
	connection->BeginTransaction();
	tags.clear();
	bool storable = false;
	try {
		auto plan = mirror.ExtractPlan(statement);
		if (plan && !ReadsProtectedRelation(mirror) && PlanIsConsistent(*plan)) {
			std::set<CacheTableIds> seen;
			storable = CollectPlanTags(mirror, *plan, account, seen, tags) && !tags.empty();
		}
	} catch (...) {
		storable = false;
	}
	if (storable) {
		for (auto &view : GetViewsRead(mirror)) {
			tags.push_back(CacheTag {view.catalog_id, view.schema_id, view.view_id, ViewFingerprint(view.sql)});
		}
	}
	if (connection->HasActiveTransaction()) {
		connection->Rollback();
	}
	return storable;
}

} // namespace duckdb
