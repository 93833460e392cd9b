//===----------------------------------------------------------------------===//
// What the server lists is not trusted to be a valid engine definition: a table with two columns
// of the same name would make the engine refuse the whole listing of its schema. These checks
// find such a relation so that it alone is left out and refused, by name, when it is used.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_records.hpp"
#include "duckdb.hpp"

namespace duckdb {

//! Why a listed table or view cannot be offered to the engine (an empty name, a column without a
//! name, two columns whose names are equal ignoring case), or the empty text when it can.
string ListedRelationProblem(const string &name, const vector<BrevoraColumnInfo> &columns);

//! The error for a listed relation that was left out: names the kind, the relation and why.
InvalidInputException ListedRelationRefusal(const string &kind, const string &schema, const string &name,
                                            const string &problem);

} // namespace duckdb
