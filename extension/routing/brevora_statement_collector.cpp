/*
 * Walks a logical plan and reduces it to the facts that routing decides on. CollectBrevoraScans
 * visits each operator and its children and passes their expressions to InspectExpression. Both
 * add to one shared collector, where a flag once set is not cleared, so the order of visits does
 * not matter. BuildStatementSummary is meant for a collector whose walk has finished;
 * ClassifyBrevoraGet is separate and judges a single scan.
 */
#include "routing/brevora_statement_collector.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "scan/brevora_scan_info.hpp"

#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/database_manager.hpp"
#include "duckdb/planner/expression/bound_function_expression.hpp"
#include "duckdb/planner/expression_iterator.hpp"
#include "duckdb/planner/logical_operator_visitor.hpp"
#include "duckdb/planner/operator/logical_get.hpp"

namespace duckdb {

bool AnyBrevoraCatalogAttached(ClientContext &context) {
	for (auto &database : DatabaseManager::Get(context).GetDatabases(context)) {
		if (!database->IsSystem() && !database->IsTemporary() &&
		    database->GetCatalog().GetCatalogType() == "brevora") {
			return true;
		}
	}
	return false;
}

bool IsServerTableFunction(const string &name) {
	static const case_insensitive_set_t functions {"range", "generate_series", "unnest", "repeat"};
	return functions.count(name) > 0;
}

void InspectExpression(Expression &expression, BrevoraScanCollector &collector) {
	if (expression.GetExpressionClass() == ExpressionClass::BOUND_FUNCTION) {
		auto &function = expression.Cast<BoundFunctionExpression>();
		if (StringUtil::StartsWith(StringUtil::Lower(function.function.name), "brevora_")) {
			collector.calls_brevora_function = true;
		}
	}
	// A parameter already replaced by a constant leaves no such node, so the flag stands for
	// parameters still open in the plan.
	if (expression.GetExpressionType() == ExpressionType::VALUE_PARAMETER) {
		collector.has_parameters = true;
	}
	ExpressionIterator::EnumerateChildren(expression,
	                                      [&](Expression &child) { InspectExpression(child, collector); });
}

void CollectBrevoraScans(LogicalOperator &op, BrevoraScanCollector &collector) {
	LogicalOperatorVisitor::EnumerateExpressions(
	    op, [&](unique_ptr<Expression> *expression) { InspectExpression(**expression, collector); });
	if (op.type == LogicalOperatorType::LOGICAL_GET) {
		auto &get = op.Cast<LogicalGet>();
		auto table = get.GetTable();
		if (table && table->catalog.GetCatalogType() == "brevora") {
			collector.scans.push_back(
			    {get, table->catalog.Cast<BrevoraCatalog>(), table->Cast<BrevoraTableEntry>()});
		} else if (table || !IsServerTableFunction(get.function.name)) {
			// A table of another catalog type is foreign whatever function scans it. Without a
			// table the function name decides: range passes, read_csv does not.
			collector.reads_foreign_relation = true;
		}
	} else if (op.children.empty()) {
		// These leaves produce rows from the statement itself. Any other leaf type counts as
		// foreign, so an unfamiliar operator keeps the statement from being sent whole.
		switch (op.type) {
		case LogicalOperatorType::LOGICAL_DELIM_GET:
		case LogicalOperatorType::LOGICAL_EXPRESSION_GET:
		case LogicalOperatorType::LOGICAL_DUMMY_SCAN:
		case LogicalOperatorType::LOGICAL_EMPTY_RESULT:
		case LogicalOperatorType::LOGICAL_CTE_REF:
			break;
		default:
			collector.reads_foreign_relation = true;
		}
	}
	for (auto &child : op.children) {
		CollectBrevoraScans(*child, collector);
	}
}

BrevoraStatementSummary BuildStatementSummary(const BrevoraScanCollector &collector) {
	BrevoraStatementSummary summary;
	summary.inspected = true;
	summary.reads_foreign_relation = collector.reads_foreign_relation;
	summary.calls_brevora_function = collector.calls_brevora_function;
	summary.has_parameters = collector.has_parameters;
	for (auto &scan : collector.scans) {
		auto &entry = scan.entry.get();
		summary.tables.push_back({scan.catalog, entry.catalog_id, entry.schema_id, entry.table_id});
		// Tables get one entry per scan, so a self-join lists its table twice, while catalogs are
		// compared by address and listed once.
		bool seen = false;
		for (auto &catalog : summary.catalogs) {
			seen = seen || &catalog.get() == &scan.catalog.get();
		}
		if (!seen) {
			summary.catalogs.push_back(scan.catalog);
		}
	}
	return summary;
}

int ClassifyBrevoraGet(ClientContext &context, LogicalGet &get, BrevoraCatalog &catalog) {
	auto scan_info = GetBrevoraScanInfo(get.bind_data.get());
	if (scan_info) {
		return ClassifyScanRouting(context, *scan_info);
	}
	// Without scan info only the catalog's mode is known, so this path cannot answer 2.
	return catalog.LocalExecutionDisabled(context) ? 1 : 0;
}

} // namespace duckdb
