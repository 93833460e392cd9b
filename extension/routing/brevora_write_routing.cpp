/*
 * Turns an INSERT or CREATE TABLE AS into one remote-query operator that carries the statement's
 * text, or raises a refusal. RouteWriteStatement first finds the target catalog and returns false,
 * with the plan untouched, when that catalog may execute locally; past that point it either
 * replaces the plan or throws. It checks the summary and the result types, then takes the text
 * through parameters, session state, catalog names and length, in that order.
 * InlineInsertValuesParameters serves the parameter step by matching cells of the parsed text to
 * cells of the plan.
 */
#include "routing/brevora_write_routing.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "params/brevora_query_parameters.hpp"
#include "params/brevora_sql_text.hpp"
#include "remote/brevora_ndjson_row_decoder.hpp"
#include "remote/brevora_remote_query.hpp"
#include "remote/brevora_routing_refusal.hpp"
#include "routing/brevora_routing.hpp"
#include "routing/brevora_server_target.hpp"
#include "routing/brevora_statement_checks.hpp"
#include "write/brevora_client_state.hpp"
#include "history/brevora_query_history.hpp"

#include "duckdb/execution/expression_executor.hpp"
#include "duckdb/optimizer/optimizer.hpp"
#include "duckdb/parser/expression/cast_expression.hpp"
#include "duckdb/parser/expression/parameter_expression.hpp"
#include "duckdb/parser/parsed_expression_iterator.hpp"
#include "duckdb/parser/statement/insert_statement.hpp"
#include "duckdb/parser/tableref/expressionlistref.hpp"
#include "duckdb/planner/binder.hpp"
#include "duckdb/planner/expression/bound_constant_expression.hpp"
#include "duckdb/planner/operator/logical_create_table.hpp"
#include "duckdb/planner/operator/logical_expression_get.hpp"
#include "duckdb/planner/operator/logical_insert.hpp"

namespace duckdb {

namespace {

const char *const PARAMETER_ADVICE = "; pass the values as trailing arguments of brevora_cached('<sql>', p1, p2, ...) "
                                     "instead, which inlines them safely for any statement, or write literals";

// For refusals caused by placeholders only, since the advice added is about passing values another
// way.
[[noreturn]] void RefuseWithAdvice(const string &reason) {
	RaiseLocalExecutionRefusal(reason + PARAMETER_ADVICE);
}

bool HoldsParameter(ParsedExpression &expression) {
	if (expression.GetExpressionClass() == ExpressionClass::PARAMETER) {
		return true;
	}
	bool found = false;
	ParsedExpressionIterator::EnumerateChildren(expression, [&](ParsedExpression &child) {
		// The enumeration cannot be stopped early, so once a parameter is found the remaining
		// children are passed over without descending.
		found = found || HoldsParameter(child);
	});
	return found;
}

// Row and column are counted in the parsed VALUES list and used again as indexes into the plan's
// rows, so both lists must have the same layout.
struct PlaceholderCell {
	idx_t row;
	idx_t column;
	string name;
};

} // namespace

optional_ptr<BrevoraCatalog> GetWriteTargetCatalog(LogicalOperator &write, string &schema_name) {
	if (write.type == LogicalOperatorType::LOGICAL_INSERT) {
		auto &table = write.Cast<LogicalInsert>().table;
		// Filled before the catalog type is tested, so the caller gets a schema name even when the
		// result is null.
		schema_name = table.schema.name;
		if (table.catalog.GetCatalogType() != "brevora") {
			return nullptr;
		}
		// A view written to is refused as such, before anything asks whether it is read through the server.
		table.Cast<BrevoraTableEntry>().RequireWritable();
		return &table.catalog.Cast<BrevoraCatalog>();
	}
	if (write.type == LogicalOperatorType::LOGICAL_CREATE_TABLE) {
		auto &schema = write.Cast<LogicalCreateTable>().schema;
		schema_name = schema.name;
		if (schema.catalog.GetCatalogType() != "brevora") {
			return nullptr;
		}
		return &schema.catalog.Cast<BrevoraCatalog>();
	}
	// The caller must pass one of the two operator types above; anything else is an internal
	// error, not a refusal.
	throw InternalException("Failed to cast logical operator to type - logical operator type mismatch");
}

// Works in three steps: find the placeholder cells in the parsed text, read the same cells from
// the plan, then order the values by placeholder number. For VALUES (?, 5), (?, 6) the cells are
// row 0 and row 1 of column 0, named 1 and 2, so the ordered list holds the plan's values for
// those two cells.
string InlineInsertValuesParameters(ClientContext &context, LogicalOperator &plan, const string &text,
                                    SQLStatement &statement) {
	optional_ptr<ExpressionListRef> values;
	if (statement.type == StatementType::INSERT_STATEMENT) {
		values = statement.Cast<InsertStatement>().GetValuesList();
	}
	if (!values) {
		RefuseWithAdvice("it carries parameter placeholders and is not an INSERT ... VALUES, so their values cannot "
		                 "be recovered here");
	}
	vector<PlaceholderCell> cells;
	case_insensitive_set_t values_names;
	for (idx_t row = 0; row < values->values.size(); row++) {
		for (idx_t column = 0; column < values->values[row].size(); column++) {
			auto *cell = values->values[row][column].get();
			// Looks through nested casts, so ?::INTEGER counts as a bare placeholder. The value
			// read later is that of the whole cell in the plan, casts included.
			while (cell->GetExpressionClass() == ExpressionClass::CAST) {
				cell = cell->Cast<CastExpression>().child.get();
			}
			if (cell->GetExpressionClass() == ExpressionClass::PARAMETER) {
				auto &name = cell->Cast<ParameterExpression>().identifier;
				cells.push_back({row, column, name});
				values_names.insert(name);
			} else if (HoldsParameter(*cell)) {
				RefuseWithAdvice("it carries a parameter placeholder inside an expression in the VALUES list, and "
				                 "only a bare ? (or ?::TYPE) can be inlined");
			}
		}
	}
	// A VALUES cell is the only place a value is read from, so each parameter name of the
	// statement must occur in at least one.
	for (auto &parameter : statement.named_param_map) {
		if (!values_names.count(parameter.first)) {
			RefuseWithAdvice("it carries a parameter placeholder outside the VALUES list, whose value cannot be "
			                 "recovered here");
		}
	}
	auto *op = &plan;
	// Follows single-child operators down from the root. A join or another kind of leaf ends in a
	// refusal, because cell positions would no longer identify a row.
	while (op->type != LogicalOperatorType::LOGICAL_EXPRESSION_GET) {
		if (op->children.size() != 1) {
			RefuseWithAdvice("its VALUES list could not be matched to the plan (the plan under the INSERT is not a "
			                 "plain VALUES list)");
		}
		op = op->children[0].get();
	}
	auto &rows = op->Cast<LogicalExpressionGet>().expressions;
	case_insensitive_map_t<Value> found;
	for (auto &cell : cells) {
		if (cell.row >= rows.size() || cell.column >= rows[cell.row].size()) {
			RefuseWithAdvice("its VALUES list could not be matched to the plan (the text has cells the plan does not)");
		}
		auto &expression = *rows[cell.row][cell.column];
		Value value;
		// A constant is taken as it is. A foldable expression, such as a cast around a constant,
		// is evaluated here, and a failed evaluation refuses the statement.
		if (expression.GetExpressionClass() == ExpressionClass::BOUND_CONSTANT) {
			value = expression.Cast<BoundConstantExpression>().value;
		} else if (!expression.IsFoldable() || !ExpressionExecutor::TryEvaluateScalar(context, expression, value)) {
			RefuseWithAdvice(
			    "its VALUES list could not be matched to the plan (a placeholder's cell is not a constant there)");
		}
		// One placeholder may fill several cells, as in VALUES ($1, $1), but the plan must hold
		// the same value in each. Two NULLs count as the same; differing values, for instance
		// after casts to different column types, are refused.
		auto existing = found.find(cell.name);
		if (existing != found.end()) {
			if (!Value::NotDistinctFrom(existing->second, value)) {
				RefuseWithAdvice("its VALUES list could not be matched to the plan (one placeholder holds two "
				                 "different values)");
			}
			continue;
		}
		found.emplace(cell.name, value);
	}
	vector<Value> ordered(found.size(), Value());
	for (auto &entry : found) {
		auto &name = entry.first;
		// Nine digits at most keep the number below 2^32, so std::stoul cannot overflow.
		bool digits = !name.empty() && name.size() <= 9;
		for (auto c : name) {
			digits = digits && c >= '0' && c <= '9';
		}
		idx_t number = digits ? std::stoul(name) : 0;
		// Numbers must lie between 1 and the count of distinct placeholders. With $1 and $3 the
		// list has two slots, so 3 is refused instead of being written past the end.
		if (number < 1 || number > ordered.size()) {
			RefuseWithAdvice("it uses named parameter placeholders ($name), which cannot be inlined; use positional ? "
			                 "placeholders");
		}
		ordered[number - 1] = entry.second;
	}
	try {
		return InlineQueryParameters(text, ordered);
	} catch (InvalidInputException &error) {
		// The raw message leaves out the exception type, so the refusal shows only the reason.
		RaiseLocalExecutionRefusal(ErrorData(error).RawMessage());
	}
}

bool RouteWriteStatement(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan, LogicalOperator &write,
                         const BrevoraStatementSummary &summary, const string &text, bool created_late) {
	auto &context = input.context;
	string schema_name;
	auto target = GetWriteTargetCatalog(write, schema_name);
	if (!target || !target->LocalExecutionDisabled(context)) {
		return false;
	}
	if (!summary.inspected) {
		RaiseLocalExecutionRefusal("the statement could not be inspected before optimization, so its text is not "
		                           "safe to ship");
	}
	if (summary.reads_foreign_relation) {
		RaiseLocalExecutionRefusal("its source rows come from outside this brevora catalog (a local table, a file, "
		                           "or a client-side result), and inlining them into the statement text is bounded "
		                           "by the server's 100,000-character limit");
	}
	if (summary.calls_brevora_function) {
		RaiseLocalExecutionRefusal("it calls a brevora_* function that only exists in this plugin, not on the server");
	}
	auto server_target = ResolveServerTarget(context, summary, target);
	if (!server_target.ok) {
		RaiseLocalExecutionRefusal(server_target.reason);
	}
	// The types must be resolved before they are read. The remote operator takes the place of the
	// whole plan and has to return the same column types.
	plan->ResolveOperatorTypes();
	auto result_types = plan->types;
	for (auto &type : result_types) {
		string reason;
		if (!CheckNdjsonRepresentable(type, reason)) {
			RaiseLocalExecutionRefusal("one of its RETURNING columns cannot cross the wire: " + reason);
		}
	}
	// Read now because assigning the new operator to plan frees the old tree.
	auto cardinality = plan->estimated_cardinality;
	auto table_index = input.optimizer.binder.GenerateTableIndex();
	if (text.empty()) {
		if (created_late) {
			RaiseLocalExecutionRefusal("the text of the statement being planned is not available here (this "
			                           "connection was opened before the brevora extension was loaded; open a new "
			                           "one)");
		}
		// With no text yet, the operator is built empty, with -1 as its schema id, and marked as
		// awaiting text. The parameter, session and length steps below need the text and do not
		// run on this path.
		auto remote = make_uniq<LogicalBrevoraRemoteQuery>(*target, string(), -1, table_index, result_types,
		                                                   vector<LogicalType>(), vector<string>(), summary.tables,
		                                                   true);
		remote->awaiting_text = true;
		remote->SetEstimatedCardinality(cardinality);
		plan = std::move(remote);
		return true;
	}
	// These parameters are still open in the plan, so there is no value to send. Placeholders that
	// did receive values show only in the text and are handled further down.
	if (summary.has_parameters) {
		RefuseWithAdvice("it carries parameter placeholders bound without values");
	}
	if (!IsRunnableStatementText(text)) {
		RaiseLocalExecutionRefusal(
		    "its submitted text describes rather than runs the statement (PREPARE / EXECUTE / EXPLAIN)");
	}
	auto send = text;
	vector<BrevoraQueryParameter> parameters;
	unique_ptr<SQLStatement> parsed;
	if (StatementHasParameters(context, text, &parsed)) {
		if (!parsed) {
			RefuseWithAdvice("it carries parameter placeholders and its text could not be parsed back into a single "
			                 "statement here");
		}
		// When the client's policy allows query parameters, the values travel beside the text.
		// Otherwise they are written into it, which works only for an INSERT with a VALUES list.
		if (target->GetClient().policy.query_parameters) {
			string reason;
			if (!PrepareServerParameters(context, text, GetStatementParameters(context), send, parameters, reason)) {
				RefuseWithAdvice(reason);
			}
		} else {
			send = InlineInsertValuesParameters(context, *plan, text, *parsed);
		}
	}
	string independent;
	string reason;
	if (!MakeSessionIndependent(context, send, independent, reason)) {
		RaiseLocalExecutionRefusal(reason);
	}
	// Both this rewrite and the one before it can change the length, so the limit is tested
	// afterwards, on the text that is really sent.
	send = RewriteCatalogQualifiers(independent, CollectCatalogNamePairs(summary, target));
	if (send.size() > BREVORA_QUERY_TEXT_LIMIT) {
		RaiseLocalExecutionRefusal(StringUtil::Format(
		    "the statement is %llu characters, over the server's %llu-character limit for /queries/run",
		    static_cast<uint64_t>(send.size()), static_cast<uint64_t>(BREVORA_QUERY_TEXT_LIMIT)));
	}
	auto remote = make_uniq<LogicalBrevoraRemoteQuery>(*server_target.catalog, send, server_target.default_schema_id,
	                                                   table_index, result_types, vector<LogicalType>(),
	                                                   vector<string>(), summary.tables, true);
	// Only a CREATE TABLE passes its schema name on; for an INSERT the name found earlier stays
	// unused.
	if (write.type == LogicalOperatorType::LOGICAL_CREATE_TABLE) {
		remote->target_schema_name = schema_name;
	}
	remote->schema_reason = server_target.schema_reason;
	remote->parameters = std::move(parameters);
	remote->SetEstimatedCardinality(cardinality);
	// Placed after the last check that can refuse, so a refused statement never gets here. The
	// assignment that follows frees the old plan, and references to its operators must not be used
	// after it.
	SuppressQueryHistory(context);
	plan = std::move(remote);
	return true;
}

} // namespace duckdb
