//===----------------------------------------------------------------------===//
// A statement's parameter placeholders and bound values turned into text its receiver accepts:
// values written into the text as literals (InlineQueryParameters), or placeholders kept and the
// values listed for POST /queries/run (PrepareServerParameters), with bare '?' renumbered into
// the "$n" form the server's parser takes. Placeholders are recognised only where the engine's
// tokenizer starts an operator token, so a '?' or '$' inside a string, a quoted name or a
// comment is never one.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_query_run.hpp"
#include "duckdb.hpp"
#include "duckdb/common/case_insensitive_map.hpp"

namespace duckdb {

class SQLStatement;

struct PlaceholderScan {
	idx_t bare_count = 0;
	//! The first '?' directly followed by digits, the '?' included.
	string first_numbered;
	idx_t dollar_count = 0;
	//! Digits of the first all-digit '$' placeholder with a leading zero or more than nine digits.
	string first_bad_number;
};

//! Writes one literal per bare '?', in order. Raises InvalidInputException for numbered
//! placeholders, values without an exact literal, and a count that does not match.
string InlineQueryParameters(const string &text, const vector<Value> &values);

//! Never raises for a statement it cannot handle: answers false with `reason` set, `out_text`
//! equal to `text` and `out_parameters` empty.
bool PrepareServerParameters(ClientContext &context, const string &text, const case_insensitive_map_t<Value> &bound,
                             string &out_text, vector<BrevoraQueryParameter> &out_parameters, string &reason);

//! True when the text has parameters, or cannot be parsed although it has a '?' or '$'. When
//! `parsed` is given and exactly one statement was parsed, it receives that statement.
bool StatementHasParameters(ClientContext &context, const string &text,
                            unique_ptr<SQLStatement> *parsed = nullptr);
PlaceholderScan ScanParameterPlaceholders(const string &text);
//! Writes "$name" for each bare '?', names in order. Raises InvalidInputException.
string NumberBareQuestionMarks(const string &text, const vector<string> &names);
//! The names of the '$' placeholders, and the text with each written as a lone "$".
std::pair<vector<string>, string> ExtractDollarPlaceholders(const string &text);
//! The end of the placeholder whose '$' is at `position`; `position` itself when there is none.
idx_t ParseDollarPlaceholder(const string &text, idx_t position, string &name);

} // namespace duckdb
