//===----------------------------------------------------------------------===//
// A statement that reads this session's variables (getvariable) means something else on the
// server, which has no such variables. InlineSessionVariables writes each variable's value into
// the text in its place, exactly (as a literal of the value's own type), or says why it cannot.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

//! True with `out` the text to send (the text itself when it reads no variable); false with
//! `reason` when a getvariable call cannot be replaced exactly.
bool InlineSessionVariables(ClientContext &context, const string &text, string &out, string &reason);

//! The literal standing for a variable's value; false when none is exact.
bool SessionVariableLiteral(const Value &value, string &literal);

} // namespace duckdb
