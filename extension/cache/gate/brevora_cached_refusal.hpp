//===----------------------------------------------------------------------===//
// The statements brevora_cached refuses before anything runs. It runs its statement on a connection
// of its own while the caller's statement is still running, so two kinds cannot do what the user
// meant: one that changes the engine's thread count (the scheduler cannot stop the threads the
// running statement is on, and the session fails), and one that changes only a connection's own
// session (a session setting, a variable, USE, a transaction, PREPARE/EXECUTE/DEALLOCATE), which
// would change that internal connection and never the caller's. A SET GLOBAL of any other setting
// lands database-wide and is allowed. Pure: the answer comes from the parsed text and the engine's
// own list of settings.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/parser/parser_options.hpp"

namespace duckdb {

class DBConfig;

//! Why brevora_cached must not run `statement`, as the error text to show, or empty when it may
//! run. A text that does not parse is left to the statement's own road and its error.
string RefuseCachedStatement(const string &statement, const ParserOptions &options, const DBConfig &config);

} // namespace duckdb
