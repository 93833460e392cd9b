//===----------------------------------------------------------------------===//
// A walk over a parsed statement of the kinds the extension sends to the server (reads, INSERT,
// CREATE TABLE AS, UPDATE, DELETE, MERGE INTO): every base table reference and every expression,
// subqueries and common table expressions included. What a text means is read from the engine's
// parser this way instead of guessed from its characters.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/parser/parsed_expression.hpp"
#include "duckdb/parser/query_node.hpp"
#include "duckdb/parser/sql_statement.hpp"
#include "duckdb/parser/tableref/basetableref.hpp"

#include <functional>

namespace duckdb {

struct BrevoraStatementVisitor {
	std::function<void(BaseTableRef &)> on_table = [](BaseTableRef &) {};
	std::function<void(ParsedExpression &)> on_expression = [](ParsedExpression &) {};
	//! Every table function reference (a relation computed here, not read from a catalog).
	std::function<void(TableRef &)> on_table_function = [](TableRef &) {};
	//! The name of each common table expression the statement defines.
	std::function<void(const string &)> on_cte = [](const string &) {};
};

//! False for a statement kind outside the list above, or one the engine's iterator cannot walk:
//! the caller then knows nothing about it.
bool WalkParsedStatement(SQLStatement &statement, const BrevoraStatementVisitor &visitor);

//! The same walk over one expression and everything inside it, subqueries included.
bool WalkParsedExpression(ParsedExpression &expression, const BrevoraStatementVisitor &visitor);

//! The same walk over one query node (a table macro's body).
bool WalkParsedQueryNode(QueryNode &node, const BrevoraStatementVisitor &visitor);

//! The one statement of the text, or null when the text does not parse into exactly one.
unique_ptr<SQLStatement> ParseSingleStatement(const string &text);

} // namespace duckdb
