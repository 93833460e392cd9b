//===----------------------------------------------------------------------===//
// Where a name of a parsed statement leads in this session, found the way the engine's binder
// finds it: a call (a method call x.f() read as f(x) when x.f names no function), a table
// function or table macro in FROM, a bare name the binder falls back to reading as a call
// (current_schema), and a table or view along the search path. Each answers the catalog entry
// the binder would use, or none, and never raises: a lookup that fails is told as such.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/catalog/catalog_entry.hpp"
#include "duckdb/parser/expression/function_expression.hpp"
#include "duckdb/parser/tableref/basetableref.hpp"

namespace duckdb {

struct BrevoraResolvedName {
	//! The entry the binder would use; null when there is none or the lookup failed.
	optional_ptr<CatalogEntry> entry;
	//! The lookup itself raised (a catalog that cannot answer here).
	bool failed = false;
	//! The name as it reads in a message: "upper", "main.upper".
	string label;
};

//! A scalar, aggregate or macro call, the method form included.
BrevoraResolvedName ResolveFunctionCall(ClientContext &context, const string &catalog, const string &schema,
                                        const string &name);
//! The function of a FROM clause: a table function or a table macro.
BrevoraResolvedName ResolveTableFunction(ClientContext &context, const FunctionExpression &function);
//! A base table reference that names no common table expression: a table or view.
BrevoraResolvedName ResolveRelation(ClientContext &context, const BaseTableRef &ref);
//! The function a bare, unqualified name is read as when no column binds to it; empty for none.
string BareNameFunction(ClientContext &context, const string &name);
//! unnest and unlist: forms of the binder itself, not looked up in the catalog.
bool IsBinderFunctionForm(const string &name);
//! True for an entry of the engine's own system catalog (its built-ins and its extensions').
bool IsSystemEntry(CatalogEntry &entry);
//! "catalog.schema" of the entry.
string EntryOwner(CatalogEntry &entry);

} // namespace duckdb
