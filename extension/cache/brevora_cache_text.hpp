//===----------------------------------------------------------------------===//
// The small text helpers of the result cache and the snapshot functions: framed fields for
// hashed material, hex and SHA-256, SQL string literals, the view fingerprint, whole-word
// search and the snapshot token. Pure functions; derived names and keys built with them are
// never logged.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

//! Appends the field's decimal byte length, ":" and the field.
void AppendLengthPrefixed(string &out, const string &field);
//! The field's decimal byte length, "|" and the field.
string LengthFramed(const string &field);
//! The first `count` bytes as lowercase hexadecimal.
string HexLower(const_data_ptr_t bytes, idx_t count);
//! SHA-256 of the text's bytes as 64 lowercase hex characters.
string ComputeSha256Hex(const string &text);
//! The text between single quotes, inner quotes doubled.
string SqlStringLiteral(const string &text);
//! A negative fingerprint (-2 or less) of a view's SQL text, so that view tags never collide
//! with table snapshot ids (0 or more).
int64_t ViewFingerprint(const string &text);
//! True when `word` occurs in `text` with no letter, digit or "_" directly before or after it.
bool ContainsWord(const string &text, const string &word);
//! ASCII letters lower-cased, other bytes unchanged.
string AsciiLower(const string &text);
//! Column names made unique the way the engine names a subquery's columns: a repeated name
//! (compared without case) gets "_1", "_2", ... until it is unused.
vector<string> UniqueColumnNames(const vector<string> &names);

//! One table's item of the snapshot token.
string SnapshotTokenItem(const string &endpoint, int64_t catalog_id, int64_t schema_id, int64_t table_id,
                         int64_t snapshot_id);
//! The token over a set of items: order and repeats do not matter.
string CombineSnapshotTokenItems(vector<string> items);

} // namespace duckdb
