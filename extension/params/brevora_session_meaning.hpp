//===----------------------------------------------------------------------===//
// Whether a statement's text means on the server what it means in this session. Every name in it
// is resolved as the engine's binder resolves it here: calls of every kind (a method call x.f()
// being f(x), a bare name the binder reads as a call), table functions and table macros in FROM,
// tables and views along the search path, types and collations. A function passes only when it
// is the engine's own (not this extension's brevora_*), shadowed by nothing of this session and
// reading none of its state (settings, database and schema names, sequences, catalog); a relation
// passes only when it is a table or view of an attached server catalog. Anything else, or a name
// that cannot be placed, keeps the statement here. The check reads the parsed statement with the
// session's catalog lookups: a bound plan no longer shows a macro or a view, which the binder
// expands. Variables are written in separately (session variables).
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
