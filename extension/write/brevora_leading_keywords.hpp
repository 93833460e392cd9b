//===----------------------------------------------------------------------===//
// The first two words of a statement's text, for telling statement kinds apart without parsing.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <utility>

namespace duckdb {

//! After leading white space, a word is a run of ASCII letters and '_'; both words upper-cased.
//! A word is empty where the text has none (a text opening with '(' or a comment has two).
std::pair<std::string, std::string> SplitLeadingKeywords(const std::string &text);

} // namespace duckdb
