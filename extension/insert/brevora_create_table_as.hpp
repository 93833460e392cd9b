//===----------------------------------------------------------------------===//
// The table phase of CREATE TABLE AS, run when the statement executes. A failed statement
// leaves the server as it found it wherever it can: a new table whose rows could not be written
// is dropped again, and CREATE OR REPLACE writes into a table of its own under a temporary name
// and only then drops the old table and renames the new one into its place, so a failed write
// never costs the old table. Right before that drop it looks at the old table again: when
// another statement renamed, wrote to, dropped or replaced it meanwhile, it is left alone and
// only this statement's own table goes. When a step after the old table was dropped fails, the
// error says where the rows are. A step whose answer was lost is settled by a look at the
// server; while it is not, nothing that depends on it is undone. An interrupt stops the
// statement before its next request that writes; until the old table is dropped, stopping
// removes what the statement created and ends with the engine's own interrupt error.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/planner/parsed_data/bound_create_table_info.hpp"

#include <functional>

namespace duckdb {

class BrevoraCatalog;
class BrevoraTableEntry;

//! Creates the table `info` describes in schema `schema_name` and fills it with `write_rows`.
//! False when IF NOT EXISTS found the table already there (nothing is written).
bool RunCreateTableAs(ClientContext &context, BrevoraCatalog &catalog, const string &schema_name,
                      BoundCreateTableInfo &info, const std::function<void(BrevoraTableEntry &)> &write_rows);

//! The temporary name a replacing table is written under: the table's name with a random suffix.
string ReplacementTableName(const string &name);

} // namespace duckdb
