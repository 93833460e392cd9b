/*
 * Looks for a table by its id in a fresh listing, falls back to its name when the id is gone, and
 * gives the verb that describes the outcome.
 */
#include "catalog/brevora_table_look.hpp"

namespace duckdb {

BrevoraTableFate JudgeTableAgain(const vector<BrevoraTableInfo> &listed, const BrevoraTableRead &read,
                                 int64_t own_table_id) {
	auto replacing = read.name + BREVORA_REPLACING_MARKER;
	bool taken = false;
	for (auto &table : listed) {
		if (table.id == read.id) {
			bool same_snapshot = !read.snapshot_known || table.current_snapshot_id == read.snapshot_id;
			return table.name == read.name && same_snapshot ? BrevoraTableFate::UNCHANGED : BrevoraTableFate::CHANGED;
		}
		// The prefix test catches a replacement still being written: for "t",
		// "t__brevora_replacing_cd" counts but "t__other" does not. The scan goes on after a
		// match, since a later row may still carry read.id, and that row decides.
		if (table.id != own_table_id && (table.name == read.name || table.name.rfind(replacing, 0) == 0)) {
			taken = true;
		}
	}
	return taken ? BrevoraTableFate::REPLACED : BrevoraTableFate::DROPPED;
}

string TableFateVerb(BrevoraTableFate fate) {
	switch (fate) {
	case BrevoraTableFate::UNCHANGED:
		return "left";
	case BrevoraTableFate::CHANGED:
		return "changed";
	case BrevoraTableFate::DROPPED:
		return "dropped";
	case BrevoraTableFate::REPLACED:
		return "replaced";
	}
	return "changed";
}

} // namespace duckdb
