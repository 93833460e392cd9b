//===----------------------------------------------------------------------===//
// The end of a statement text as a user types it: a trailing ";" and comments after the last
// word belong to the typing, not to the statement. Stripped, the text can stand inside other
// SQL and still mean one statement. Quoted text is never cut.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

//! The text without trailing semicolons, comments ("--" to the end of a line, "/* */") and
//! white space; the rest unchanged.
string StripStatementEnd(const string &text);

} // namespace duckdb
