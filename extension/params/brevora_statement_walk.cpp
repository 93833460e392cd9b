/*
 * Turns a parsed statement into a stream of callbacks, so that callers can collect tables,
 * expressions and CTE names without knowing each statement's layout. The Walk functions build a
 * short-lived StatementWalker over the caller's visitor. It takes apart the statement's own
 * clauses and leaves descent into query nodes and table references to the engine's
 * ParsedExpressionIterator, stepping in where that iterator would pass over a subquery or a CTE
 * name. ParseSingleStatement supplies the statements to walk.
 */
#include "params/brevora_statement_walk.hpp"

#include "duckdb/parser/expression/subquery_expression.hpp"
#include "duckdb/parser/parsed_data/create_table_info.hpp"
#include "duckdb/parser/parsed_expression_iterator.hpp"
#include "duckdb/parser/parser.hpp"
#include "duckdb/parser/query_node.hpp"
#include "duckdb/parser/statement/create_statement.hpp"
#include "duckdb/parser/statement/delete_statement.hpp"
#include "duckdb/parser/statement/insert_statement.hpp"
#include "duckdb/parser/statement/merge_into_statement.hpp"
#include "duckdb/parser/statement/select_statement.hpp"
#include "duckdb/parser/statement/update_statement.hpp"
#include "duckdb/parser/tableref/subqueryref.hpp"

namespace duckdb {

namespace {

// Holds no state beyond the visitor; the methods call one another recursively, so the depth of the
// walk follows the nesting of the statement.
class StatementWalker {
public:
	explicit StatementWalker(const BrevoraStatementVisitor &visitor) : visitor(visitor) {
	}

	// Reports an expression before anything inside it. The callback is invoked without a check
	// because the visitor's defaults are empty functions, not null ones.
	void Expression(ParsedExpression &expression) {
		visitor.on_expression(expression);
		// The engine's child enumeration stops at a subquery's own statement.
		if (expression.GetExpressionClass() == ExpressionClass::SUBQUERY) {
			auto &subquery = expression.Cast<SubqueryExpression>();
			if (subquery.subquery && subquery.subquery->node) {
				Node(*subquery.subquery->node);
			}
		}
		// Also runs for a subquery expression, whose outer operand, such as x in "x IN (SELECT
		// ...)", lies outside the inner statement.
		ParsedExpressionIterator::EnumerateChildren(expression, [&](ParsedExpression &child) { Expression(child); });
	}

	void Expressions(vector<unique_ptr<ParsedExpression>> &expressions) {
		for (auto &expression : expressions) {
			if (expression) {
				Expression(*expression);
			}
		}
	}

	void Optional(unique_ptr<ParsedExpression> &expression) {
		if (expression) {
			Expression(*expression);
		}
	}

	// Names the node's CTEs before its tables are reported. Entries without an expression, such as
	// an absent clause, are dropped by Optional.
	void Node(QueryNode &node) {
		for (auto &entry : node.cte_map.map) {
			visitor.on_cte(entry.first);
		}
		ParsedExpressionIterator::EnumerateQueryNodeChildren(
		    node, [&](unique_ptr<ParsedExpression> &child) { Optional(child); }, [&](TableRef &ref) { Table(ref); });
	}

	// Entry point for a table reference that hangs directly on a statement, such as an UPDATE
	// target or a USING clause, and so belongs to no query node.
	void Ref(TableRef &ref) {
		ParsedExpressionIterator::EnumerateTableRefChildren(
		    ref, [&](unique_ptr<ParsedExpression> &child) { Optional(child); }, [&](TableRef &inner) { Table(inner); });
	}

	// INSERT, UPDATE, DELETE and MERGE keep their WITH clause on the statement itself, where Node
	// would not meet it, so both names and bodies are handled here.
	void Ctes(CommonTableExpressionMap &ctes) {
		for (auto &entry : ctes.map) {
			visitor.on_cte(entry.first);
			if (entry.second && entry.second->query && entry.second->query->node) {
				Node(*entry.second->query->node);
			}
		}
	}

	// Null is accepted because a conflict clause or a MERGE action need not carry an update.
	void SetInfo(unique_ptr<UpdateSetInfo> &info) {
		if (info) {
			Optional(info->condition);
			Expressions(info->expressions);
		}
	}

	bool Statement(SQLStatement &statement) {
		switch (statement.type) {
		case StatementType::SELECT_STATEMENT:
			Node(*statement.Cast<SelectStatement>().node);
			return true;
		case StatementType::INSERT_STATEMENT: {
			auto &insert = statement.Cast<InsertStatement>();
			Ctes(insert.cte_map);
			if (insert.select_statement) {
				Node(*insert.select_statement->node);
			}
			if (insert.on_conflict_info) {
				SetInfo(insert.on_conflict_info->set_info);
				Optional(insert.on_conflict_info->condition);
			}
			// When this is absent the target exists only as names on the statement and on_table
			// never hears of it; UnplacedTargetQualifier reads it from there.
			if (insert.table_ref) {
				Ref(*insert.table_ref);
			}
			Expressions(insert.returning_list);
			return true;
		}
		case StatementType::UPDATE_STATEMENT: {
			auto &update = statement.Cast<UpdateStatement>();
			Ctes(update.cte_map);
			Ref(*update.table);
			if (update.from_table) {
				Ref(*update.from_table);
			}
			SetInfo(update.set_info);
			Expressions(update.returning_list);
			return true;
		}
		case StatementType::DELETE_STATEMENT: {
			auto &del = statement.Cast<DeleteStatement>();
			Ctes(del.cte_map);
			Ref(*del.table);
			for (auto &using_clause : del.using_clauses) {
				Ref(*using_clause);
			}
			Optional(del.condition);
			Expressions(del.returning_list);
			return true;
		}
		case StatementType::MERGE_INTO_STATEMENT: {
			auto &merge = statement.Cast<MergeIntoStatement>();
			Ctes(merge.cte_map);
			Ref(*merge.target);
			Ref(*merge.source);
			Optional(merge.join_condition);
			for (auto &entry : merge.actions) {
				for (auto &action : entry.second) {
					Optional(action->condition);
					SetInfo(action->update_info);
					Expressions(action->expressions);
				}
			}
			Expressions(merge.returning_list);
			return true;
		}
		case StatementType::CREATE_STATEMENT: {
			auto &info = *statement.Cast<CreateStatement>().info;
			// Other CREATE kinds are refused before any callback runs. A CREATE TABLE without a
			// query returns true, yet its column definitions are not visited.
			if (info.type != CatalogType::TABLE_ENTRY) {
				return false;
			}
			auto &table = info.Cast<CreateTableInfo>();
			if (table.query) {
				Node(*table.query->node);
			}
			return true;
		}
		default:
			return false;
		}
	}

private:
	// Only classifies the reference it is given and does not descend. A join needs no branch,
	// since the iterator hands over its sides separately.
	void Table(TableRef &ref) {
		if (ref.type == TableReferenceType::BASE_TABLE) {
			visitor.on_table(ref.Cast<BaseTableRef>());
		} else if (ref.type == TableReferenceType::TABLE_FUNCTION) {
			visitor.on_table_function(ref);
		} else if (ref.type == TableReferenceType::SUBQUERY) {
			// The engine walks a subquery in FROM without passing through Node: its names are told here.
			auto &subquery = ref.Cast<SubqueryRef>();
			if (subquery.subquery && subquery.subquery->node) {
				for (auto &entry : subquery.subquery->node->cte_map.map) {
					visitor.on_cte(entry.first);
				}
			}
		}
	}

	const BrevoraStatementVisitor &visitor;
};

} // namespace

// Callbacks may already have run when the iterator gives up, so on false whatever the visitor
// collected is partial and must be discarded. Other exception types pass through to the caller.
bool WalkParsedStatement(SQLStatement &statement, const BrevoraStatementVisitor &visitor) {
	try {
		StatementWalker walker(visitor);
		return walker.Statement(statement);
	} catch (NotImplementedException &) {
		return false;
	}
}

bool WalkParsedExpression(ParsedExpression &expression, const BrevoraStatementVisitor &visitor) {
	try {
		StatementWalker walker(visitor);
		walker.Expression(expression);
		return true;
	} catch (NotImplementedException &) {
		return false;
	}
}

bool WalkParsedQueryNode(QueryNode &node, const BrevoraStatementVisitor &visitor) {
	try {
		StatementWalker walker(visitor);
		walker.Node(node);
		return true;
	} catch (NotImplementedException &) {
		return false;
	}
}

// Null covers a syntax error, an empty text with no statements, and "SELECT 1; SELECT 2" with two.
unique_ptr<SQLStatement> ParseSingleStatement(const string &text) {
	try {
		Parser parser;
		parser.ParseQuery(text);
		if (parser.statements.size() != 1) {
			return nullptr;
		}
		// Ownership moves to the caller, so the statement outlives the local parser.
		return std::move(parser.statements[0]);
	} catch (std::exception &) {
		return nullptr;
	}
}

} // namespace duckdb
