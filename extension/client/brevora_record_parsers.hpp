//===----------------------------------------------------------------------===//
// Reading the typed records from federation answers, and the column-list encoder of request
// bodies. Keys are read in one of three ways: plain (absent gives the default, a wrong JSON type
// raises the JSON library's type error), if typed (a wrong type is ignored) and nested.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_json.hpp"
#include "client/brevora_records.hpp"
#include "duckdb.hpp"

namespace duckdb {

BrevoraSchemaInfo ParseSchemaInfo(const BrevoraJson &value);
BrevoraColumnInfo ParseColumnInfo(const BrevoraJson &value);
BrevoraTableInfo ParseTableInfo(const BrevoraJson &value);
BrevoraViewSummary ParseViewSummary(const BrevoraJson &value);
BrevoraViewInfo ParseViewInfo(const BrevoraJson &value);
BrevoraSignedUrl ParseSignedUrl(const BrevoraJson &value);
BrevoraStagedFile ParseStagedFile(const BrevoraJson &value);
//! Raises IOException "Brevora <context> has a file entry without a path" for an empty path.
BrevoraFileEntry ParseFileEntry(const BrevoraJson &value, const string &context);
//! Appends one column per element of the object's "columns" array; anything else adds nothing.
void ParseColumns(const BrevoraJson &object, vector<BrevoraColumnInfo> &columns);
//! Appends one entry per element of `document[key]` when it is an array.
void ParseFileEntries(const BrevoraJson &document, const string &key, const string &context,
                      vector<BrevoraFileEntry> &entries);
//! The statistics of one file: object-valued members only; of names equal but for case the first stays.
case_insensitive_map_t<BrevoraColumnStats> ParseColumnStats(const BrevoraJson &value);
//! The body of a 200 snapshot answer (the caller sets the flags and the validator).
BrevoraTableSnapshot ParseTableSnapshot(const BrevoraJson &document, const string &context);
//! The staging id and upload slots of a staging answer.
BrevoraStagingResponse ParseStagingBody(const BrevoraJson &document);
//! The counts of a 200 commit answer (the caller sets the flags).
BrevoraCommitResult ParseCommitBody(const BrevoraJson &document);
BrevoraTableChange ParseTableChange(const BrevoraJson &document);
//! Seconds since the Unix epoch of an ISO 8601 date and time; a UTC offset is applied.
//! 0 when the text cannot be read or lies before the epoch.
int64_t ParseIso8601Seconds(const string &text);
//! The JSON array of "name", "nullable", "data_type" objects that table and view bodies carry.
BrevoraJson EncodeColumns(const vector<BrevoraColumnInfo> &columns);

} // namespace duckdb
