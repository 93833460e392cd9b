//===----------------------------------------------------------------------===//
// What a column declared by CREATE TABLE or ALTER TABLE ADD COLUMN may carry to the server. The
// create and alter requests carry a name, a type and nullability only: a type the server cannot
// hold, or a default value, would be changed or lost without a word, so both are refused before
// anything is sent; constraints the server does not keep are named in a warning.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/parser/column_definition.hpp"
#include "duckdb/parser/constraint.hpp"

namespace duckdb {

//! Refuses a column whose type the server would store as another type (naming a type that
//! works) or whose default is anything but NULL.
void CheckDeclaredColumn(const string &table, const ColumnDefinition &column);

//! The constraint kinds of a declaration that the server does not keep ("PRIMARY KEY", "NOT
//! NULL", ...), each once, in the order first met; empty when there are none.
vector<string> ConstraintsNotKept(const vector<unique_ptr<Constraint>> &constraints);

//! The warning that names those kinds; empty when there are none.
string ConstraintsNotKeptWarning(const string &table, const vector<string> &kinds);

} // namespace duckdb
