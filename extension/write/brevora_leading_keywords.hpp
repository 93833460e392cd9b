//===----------------------------------------------------------------------===//
// The first two words of a statement's text, for telling statement kinds apart without parsing.
// Comments and white space before and between the words are skipped, so a comment cannot hide
// what a statement is.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <utility>

namespace duckdb {

//! After white space and comments, a word is a run of ASCII letters and '_'; both words
//! upper-cased. A word is empty where the text has none (a text opening with '(' has two).
std::pair<std::string, std::string> SplitLeadingKeywords(const std::string &text);
//! EXPLAIN ANALYZE, also written as EXPLAIN (ANALYZE) or with ANALYZE among other options.
bool IsExplainAnalyze(const std::string &text);

} // namespace duckdb
