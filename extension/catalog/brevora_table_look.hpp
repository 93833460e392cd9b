//===----------------------------------------------------------------------===//
// The look a statement takes at a table immediately before it drops or replaces it: the table,
// found by its id in a fresh listing, must still carry the name and the snapshot the statement
// went by. Otherwise another statement renamed, wrote to, dropped or replaced it meanwhile, and
// dropping it by id would lose that statement's work. The server's DELETE takes no precondition,
// so this look is the last check; what lands between it and the DELETE is not seen.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_records.hpp"
#include "duckdb.hpp"

namespace duckdb {

//! What a replacement puts between a table's name and its random suffix while it writes.
constexpr const char *BREVORA_REPLACING_MARKER = "__brevora_replacing_";

//! The table as the statement read it.
struct BrevoraTableRead {
	int64_t id = 0;
	string name;
	int64_t snapshot_id = 0;
	//! False when the statement depends on the name only.
	bool snapshot_known = false;
};

enum class BrevoraTableFate : uint8_t {
	//! Still listed by its id under its name, with the snapshot that was read.
	UNCHANGED,
	//! Still listed by its id, but renamed or written to.
	CHANGED,
	//! Gone, and nothing took or is taking its place.
	DROPPED,
	//! Gone, and another table holds its name or another replacement is writing one for it.
	REPLACED
};

//! Judges `read` against `listed`; `own_table_id` (or -1) is a table this statement created,
//! which never counts as another statement's replacement.
BrevoraTableFate JudgeTableAgain(const vector<BrevoraTableInfo> &listed, const BrevoraTableRead &read,
                                 int64_t own_table_id);

//! "changed", "dropped" or "replaced": what another statement did to the table.
string TableFateVerb(BrevoraTableFate fate);

} // namespace duckdb
