//===----------------------------------------------------------------------===//
// One SQL literal for an engine value, written so that the engine parses it back as the same
// value of the same type: every text that leaves the extension with values written into it
// (inlined parameters, the server-side insert, pushed filters) goes through here.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

//! True for the values BrevoraSqlLiteral can write: NULL of any type, the scalar types with an
//! exact text form, and lists, arrays and structs made of them (struct field names without a
//! single quote or a NUL).
bool IsInlinableParameter(const Value &value);

//! The literal text; NULL is written as NULL whatever its type. Booleans and INTEGERs are bare;
//! every other scalar is a quoted text with a cast, since bare digits would parse as another
//! type or another value. A text holding NUL is written as its pieces joined with chr(0).
//! Raises InvalidInputException for a value that IsInlinableParameter refuses.
string BrevoraSqlLiteral(const Value &value);

} // namespace duckdb
