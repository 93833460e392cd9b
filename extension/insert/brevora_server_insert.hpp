//===----------------------------------------------------------------------===//
// The rows of an insert into a table that a row-level policy protects, or rows a Parquet file
// would change, sent to the server as one INSERT ... VALUES statement that the server checks and
// runs itself: with server-side parameters when the server takes them, else with the values
// written as literals (which keep every value exact). Columns
// holding only NULL are left out; when every value is NULL, one column at a time is tried,
// passing over the columns the policy masks.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

#include <functional>

namespace duckdb {

class BrevoraCatalog;
class BrevoraTableEntry;
class ColumnDataCollection;

struct BrevoraServerInsert {
	//! The longest statement text sent; exactly this many bytes is allowed.
	static constexpr idx_t STATEMENT_LIMIT = 100000;
	//! TrySendInsertStatement results.
	static constexpr int SENT = 0;
	static constexpr int TOO_LONG = 1;
	static constexpr int ACCEPTED_ERROR = 2;
	//! Why the rows of a protected table go as a statement, as the errors say it.
	static constexpr const char *PROTECTED_REASON = "a row-level policy protects this table for your active role";
};

struct RenderedInsert {
	string text;
	vector<Value> values;
};

//! `why` says in the errors why the rows go as a statement (PROTECTED_REASON or a file's limit).
//! Interrupted before a statement went through, it raises the engine's interrupt error; an
//! interrupt after that is left to the caller, which knows what the rows were for.
void InsertViaServer(ClientContext &context, BrevoraCatalog &catalog, BrevoraTableEntry &table,
                     const vector<string> &column_names, ColumnDataCollection &rows,
                     const string &why = BrevoraServerInsert::PROTECTED_REASON);

int TrySendInsertStatement(ClientContext &context, BrevoraCatalog &catalog, BrevoraTableEntry &table,
                           const vector<string> &column_names, const vector<idx_t> &group, ColumnDataCollection &rows,
                           const string &accepted_error_code, const string &why = BrevoraServerInsert::PROTECTED_REASON);

//! "<prefix>(p1, p2), (p3, p4)" with one placeholder per value; stops after the first row that
//! takes the text past the limit.
RenderedInsert RenderInsertValues(const string &prefix, ColumnDataCollection &rows, const vector<idx_t> &group,
                                  const std::function<string(idx_t)> &placeholder);

//! The column groups of InsertViaServer: the columns with any non-NULL value, or each column
//! alone when every value is NULL.
vector<vector<idx_t>> InsertColumnGroups(ColumnDataCollection &rows);

} // namespace duckdb
