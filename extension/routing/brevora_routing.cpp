/*
 * Routes statements in two steps that share a summary through the connection's client state.
 * CollectStatementSummary stores it; RouteStatementsToServer takes it, looks for the real
 * statement below PREPARE, EXECUTE and EXPLAIN nodes, and branches on its kind. UPDATE, DELETE and
 * MERGE only have their summary stored again for later planning, INSERT and CREATE TABLE AS go to
 * RouteWriteStatement, and other plans go to RouteRead, which sends the whole text or falls back
 * to single scans. A last walk then refuses brevora scans that still need the server.
 */
#include "routing/brevora_routing.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "client/brevora_statement_text.hpp"
#include "remote/brevora_remote_query.hpp"
#include "remote/brevora_remote_scan.hpp"
#include "remote/brevora_routing_refusal.hpp"
#include "routing/brevora_server_target.hpp"
#include "routing/brevora_statement_checks.hpp"
#include "routing/brevora_statement_collector.hpp"
#include "routing/brevora_write_routing.hpp"
#include "write/brevora_client_state.hpp"
#include "history/brevora_query_history.hpp"

#include "duckdb/main/client_context.hpp"
#include "duckdb/optimizer/optimizer.hpp"
#include "duckdb/planner/binder.hpp"
#include "duckdb/planner/operator/logical_explain.hpp"
#include "duckdb/planner/operator/logical_get.hpp"

namespace duckdb {

namespace {

// The result is null when no state was registered on this connection, so callers test it before
// use.
shared_ptr<BrevoraClientState> LookupClientState(ClientContext &context) {
	return context.registered_state->Get<BrevoraClientState>(BrevoraClientState::STATE_KEY);
}

// Looks through a single projection, so a write sitting under one is still recognised by its own
// operator type.
LogicalOperator &StatementOperator(LogicalOperator &root) {
	if (root.type == LogicalOperatorType::LOGICAL_PROJECTION && root.children.size() == 1) {
		return *root.children[0];
	}
	return root;
}

// EXPLAIN ANALYZE does not count as plain: it runs the statement, so its scans must pass the
// refusal check as well.
bool IsPlainExplain(LogicalOperator &root) {
	return root.type == LogicalOperatorType::LOGICAL_EXPLAIN &&
	       root.Cast<LogicalExplain>().explain_type == ExplainType::EXPLAIN_STANDARD;
}

//! A scan that needed the server and is still a local scan after routing is a gap in the
//! routing; it is refused now rather than when it starts reading files.
void RefuseUnroutedScans(ClientContext &context, LogicalOperator &op) {
	if (op.type == LogicalOperatorType::LOGICAL_GET) {
		auto &get = op.Cast<LogicalGet>();
		auto table = get.GetTable();
		if (table && table->catalog.GetCatalogType() == "brevora") {
			auto routing_class = ClassifyBrevoraGet(context, get, table->catalog.Cast<BrevoraCatalog>());
			if (routing_class != 0) {
				RaiseScanRefusal(routing_class, table->name,
				                 StringUtil::Format("its scan of \"%s\" could not be routed to the server",
				                                    table->name));
			}
		}
	}
	for (auto &child : op.children) {
		RefuseUnroutedScans(context, *child);
	}
}

void ReplaceWholeStatement(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan,
                           const BrevoraStatementSummary &summary, BrevoraServerTarget &target,
                           BrevoraWholeStatementCheck &check) {
	auto rewritten = RewriteCatalogQualifiers(check.text, CollectCatalogNamePairs(summary, target.catalog));
	// Types must be resolved before they are read. Their count sets how many aliases the wrapper
	// lists, and they become the types of the replacing operator.
	plan->ResolveOperatorTypes();
	auto types = plan->types;
	auto wrapped = WrapStatementText(rewritten, types.size());
	// The limit is tested on the wrapped text because that is what gets sent. A statement just
	// under the limit can exceed it through the wrapper and its alias list alone.
	if (wrapped.size() > BREVORA_QUERY_TEXT_LIMIT) {
		RaiseLocalExecutionRefusal(StringUtil::Format(
		    "the statement is %llu characters, over the server's %llu-character limit for /queries/run",
		    static_cast<uint64_t>(wrapped.size()), static_cast<uint64_t>(BREVORA_QUERY_TEXT_LIMIT)));
	}
	auto remote = make_uniq<LogicalBrevoraRemoteQuery>(
	    *target.catalog, wrapped, target.default_schema_id, input.optimizer.binder.GenerateTableIndex(), types,
	    vector<LogicalType>(), MakeColumnAliases(types.size()), summary.tables, false);
	remote->parameters = std::move(check.parameters);
	remote->SetEstimatedCardinality(plan->estimated_cardinality);
	SuppressQueryHistory(input.context);
	// This frees the old plan, so its types and estimated cardinality have to be taken from it
	// beforehand.
	plan = std::move(remote);
}

// Tries to send the whole statement and moves single scans when a condition for that fails. A
// failed condition is not an error here; only a wrapped text over the length limit raises a
// refusal from the whole-statement path.
void RouteRead(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan,
               const BrevoraStatementSummary &summary, const string &text) {
	auto &context = input.context;
	BrevoraScanCollector collector;
	CollectBrevoraScans(*plan, collector);
	bool any_moved = false;
	bool any_mode = false;
	for (auto &scan : collector.scans) {
		auto routing_class = ClassifyBrevoraGet(context, scan.get, scan.catalog);
		any_moved = any_moved || routing_class != 0;
		// Class 0 may stay local, class 1 comes from disabled local execution, and class 2 from a
		// row-level policy. Only class 1 makes the whole statement a candidate: with classes 0 and
		// 2, any_moved is true and any_mode false, so just the protected scan moves.
		any_mode = any_mode || routing_class == 1;
	}
	if (!any_moved) {
		return;
	}
	if (any_mode && summary.inspected) {
		auto target = ResolveServerTarget(context, summary, nullptr);
		// Both tests are needed, since ResolveServerTarget can return ok together with a
		// schema_reason when the default schema is ambiguous.
		if (target.ok && target.schema_reason.empty()) {
			auto check = CheckWholeStatement(context, *plan, summary, text, *target.catalog);
			string independent;
			string reason;
			if (check.ok && MakeSessionIndependent(context, check.text, independent, reason)) {
				check.text = std::move(independent);
				ReplaceWholeStatement(input, plan, summary, target, check);
				return;
			}
		}
	}
	RouteScansToServer(context, plan);
}

} // namespace

vector<CatalogNamePair> CollectCatalogNamePairs(const BrevoraStatementSummary &summary,
                                                optional_ptr<BrevoraCatalog> first) {
	vector<CatalogNamePair> pairs;
	if (first) {
		AddCatalogNamePair(pairs, *first);
	}
	for (auto &catalog : summary.catalogs) {
		AddCatalogNamePair(pairs, catalog.get());
	}
	return pairs;
}

// The newline before the closing parenthesis matters: a text ending in a line comment, such as
// "SELECT 1 -- x", would otherwise comment out the rest of the wrapper. Aliasing by position also
// gives each column a distinct name when the statement repeats one; two columns become "_bv_0",
// "_bv_1".
string WrapStatementText(const string &text, idx_t column_count) {
	string wrapped = "SELECT * FROM (\n" + text + "\n) AS \"_bv_r\"(";
	for (idx_t i = 0; i < column_count; i++) {
		wrapped += (i == 0 ? "\"" : ", \"") + string("_bv_") + std::to_string(i) + "\"";
	}
	return wrapped + ")";
}

// These must stay equal to the names WrapStatementText writes, without the quotes, because the
// remote operator is given them as its column names.
vector<string> MakeColumnAliases(idx_t column_count) {
	vector<string> aliases;
	for (idx_t i = 0; i < column_count; i++) {
		aliases.push_back("_bv_" + std::to_string(i));
	}
	return aliases;
}

void RouteScansToServer(ClientContext &context, unique_ptr<LogicalOperator> &plan) {
	if (plan->type == LogicalOperatorType::LOGICAL_GET) {
		auto &get = plan->Cast<LogicalGet>();
		auto table = get.GetTable();
		if (table && table->catalog.GetCatalogType() == "brevora") {
			auto &catalog = table->catalog.Cast<BrevoraCatalog>();
			auto routing_class = ClassifyBrevoraGet(context, get, catalog);
			if (routing_class != 0) {
				// The assignment destroys the node that get refers to, so get must not be read
				// after it.
				plan = BuildRemoteScan(context, get, routing_class, catalog, table->Cast<BrevoraTableEntry>());
			}
			return;
		}
	}
	for (auto &child : plan->children) {
		RouteScansToServer(context, child);
	}
}

// Runs on the plan before the engine's rules change it. The stored summary waits in the client
// state until RouteStatementsToServer takes it.
void CollectStatementSummary(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan) {
	if (!plan || !AnyBrevoraCatalogAttached(input.context)) {
		return;
	}
	auto state = GetClientState(input.context);
	BrevoraScanCollector collector;
	CollectBrevoraScans(*plan, collector);
	state->StorePlanningSummary(BuildStatementSummary(collector));
}

void RouteStatementsToServer(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &root) {
	auto &context = input.context;
	if (!root || !AnyBrevoraCatalogAttached(context)) {
		return;
	}
	BrevoraClientState::TakenSummary taken;
	auto state = LookupClientState(context);
	if (state) {
		taken = state->TakeStatementSummary();
	}
	// SQL PREPARE and a re-bound SQL EXECUTE carry the statement's plan as their only child; the
	// text is theirs, so a write under them is refused as one that describes a statement.
	auto *slot = &root;
	// The loop keeps the address of the owning pointer, not of the node, so a later replacement
	// lands in the wrapper's child slot and the PREPARE or EXECUTE node stays in place.
	while (((*slot)->type == LogicalOperatorType::LOGICAL_PREPARE ||
	        (*slot)->type == LogicalOperatorType::LOGICAL_EXECUTE) &&
	       (*slot)->children.size() == 1) {
		slot = &(*slot)->children[0];
	}
	auto &plan = *slot;
	auto *statement_slot = plan.get();
	// The fallback of an explained UPDATE/DELETE/MERGE is planned too, and reads the summary.
	if (plan->type == LogicalOperatorType::LOGICAL_EXPLAIN && plan->children.size() == 1) {
		auto *inner = plan->children[0].get();
		while (inner->type == LogicalOperatorType::LOGICAL_EXECUTE && inner->children.size() == 1) {
			inner = inner->children[0].get();
		}
		// Only an explained UPDATE, DELETE or MERGE is unwrapped. An explained SELECT keeps its
		// EXPLAIN node as the plan, which CheckWholeStatement rejects, so its scans are routed one
		// by one.
		auto &explained = StatementOperator(*inner);
		if (explained.type == LogicalOperatorType::LOGICAL_DELETE ||
		    explained.type == LogicalOperatorType::LOGICAL_UPDATE ||
		    explained.type == LogicalOperatorType::LOGICAL_MERGE_INTO) {
			statement_slot = inner;
		}
	}
	auto &statement = StatementOperator(*statement_slot);
	switch (statement.type) {
	case LogicalOperatorType::LOGICAL_DELETE:
	case LogicalOperatorType::LOGICAL_UPDATE:
	case LogicalOperatorType::LOGICAL_MERGE_INTO:
		if (state) {
			// Taking the summary removed it from the planning slot, and ValidateForwardedStatement
			// still needs it when the write is planned. The return below also skips scan routing
			// and the final refusal walk for these statements.
			state->StoreWriteStatementSummary(taken.summary);
		}
		return;
	case LogicalOperatorType::LOGICAL_CREATE_TABLE:
		// A CREATE TABLE without a child has only column definitions and no query to route.
		if (statement.children.empty()) {
			return;
		}
		break;
	default:
		break;
	}
	auto text = StripStatementTail(taken.statement_text);
	LogicalOperator *write = plan.get();
	// An INSERT may sit under a projection. RouteWriteStatement gets both the outer plan, which it
	// may replace, and the write itself.
	if (plan->type == LogicalOperatorType::LOGICAL_PROJECTION && plan->children.size() == 1 &&
	    plan->children[0]->type == LogicalOperatorType::LOGICAL_INSERT) {
		write = plan->children[0].get();
	}
	if (write->type == LogicalOperatorType::LOGICAL_INSERT ||
	    write->type == LogicalOperatorType::LOGICAL_CREATE_TABLE) {
		// True means the write has been dealt with, and the final walk is skipped. On false its
		// source scans are still moved one by one.
		if (RouteWriteStatement(input, plan, *write, taken.summary, text, taken.created_late)) {
			return;
		}
		if (!taken.summary.tables.empty()) {
			RouteScansToServer(context, plan);
		}
	} else {
		RouteRead(input, plan, taken.summary, text);
	}
	// A plain EXPLAIN never starts its scans, so one left local does no harm. The walk begins at
	// root, not plan, to cover the wrappers too.
	if (!IsPlainExplain(*root)) {
		RefuseUnroutedScans(context, *root);
	}
}

} // namespace duckdb
