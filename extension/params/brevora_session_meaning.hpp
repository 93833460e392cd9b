//===----------------------------------------------------------------------===//
// Whether a statement's text means on the server what it means in this session: every function
// it calls must resolve here, along this session's search path, to a built-in of the engine or of
// a loaded extension (no macro or function of the session shadowing it), none may read this
// session's own state (its settings, database and schema names, sequences or catalog), and every
// type and collation it names must be a built-in written out in the text. The check reads the
// parsed statement with the session's catalog lookups: a bound plan no longer shows a macro, which
// the binder expands. Variables are written in separately (session variables).
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

//! True when the text's meaning is this session's own in none of the ways above; false with the
//! first reason found, written to follow "it" ("it calls ...").
bool CheckSessionMeaning(ClientContext &context, const string &text, string &reason);

//! Whether the engine's built-in function of this name reads the calling session's own state.
bool ReadsSessionState(const string &function_name);

} // namespace duckdb
