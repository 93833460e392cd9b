//===----------------------------------------------------------------------===//
// Where a statement's text really begins and ends. Comments ("--" to the line end, "/* */"
// nested as the engine's scanner nests them) and white space count as nothing, and a trailing
// ';' only ends the statement; strings, quoted names and dollar-quoted texts are stepped over
// whole, so a "--" or a ';' inside one is never taken for either.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <string>

namespace duckdb {

//! The first position at or after `pos` that is neither white space nor inside a comment; an
//! unterminated block comment runs to the end of the text.
size_t SkipBlanksAndComments(const std::string &text, size_t pos);
//! The end of the token that starts at `pos` (which must not start white space or a comment):
//! a whole string, quoted name, dollar-quoted text or word, else one character. Unterminated
//! ones run to the end of the text.
size_t SqlTokenEnd(const std::string &text, size_t pos);
//! The statement without what follows its last token (white space, comments and ';'), so that
//! it can be embedded in another statement; text before that token is left as written.
std::string StripStatementTail(const std::string &text);

} // namespace duckdb
