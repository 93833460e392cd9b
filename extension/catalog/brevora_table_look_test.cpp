/*
 * Runs JudgeTableAgain over a set of small listings, each with the read it is judged against and
 * the fate expected, and checks one verb of TableFateVerb.
 */
#include "catalog/brevora_table_look.hpp"

#include <gtest/gtest.h>

namespace duckdb {

TEST(TableLook, JudgesWhatAnotherStatementDidFromTheListing) {
	auto table = [](int64_t id, const string &name, int64_t snapshot) {
		BrevoraTableInfo info;
		info.id = id;
		info.name = name;
		info.current_snapshot_id = snapshot;
		return info;
	};
	BrevoraTableRead read;
	read.id = 7;
	read.name = "t";
	read.snapshot_id = 40;
	read.snapshot_known = true;
	// Keeps snapshot_id at 40 but marks it as not known, so a listed snapshot of 41 must still
	// come out UNCHANGED, while a new name must not.
	auto name_only = read;
	name_only.snapshot_known = false;
	// Rows with this id stand for the statement's own replacement. Their name carries the marker,
	// so without the id exclusion the "dropped" case would come out REPLACED.
	const int64_t own = 9;
	struct Case {
		const char *what;
		vector<BrevoraTableInfo> listed;
		BrevoraTableRead read;
		BrevoraTableFate fate;
	} cases[] = {
	    {"as read", {table(3, "u", 1), table(7, "t", 40), table(own, "t__brevora_replacing_ab", 2)}, read,
	     BrevoraTableFate::UNCHANGED},
	    {"written to", {table(7, "t", 41)}, read, BrevoraTableFate::CHANGED},
	    {"written to, only the name counts", {table(7, "t", 41)}, name_only, BrevoraTableFate::UNCHANGED},
	    {"renamed", {table(7, "t_backup", 40)}, read, BrevoraTableFate::CHANGED},
	    {"renamed, only the name counts", {table(7, "t_backup", 40)}, name_only, BrevoraTableFate::CHANGED},
	    {"renamed by case", {table(7, "T", 40)}, read, BrevoraTableFate::CHANGED},
	    {"renamed and another put under the name", {table(7, "t_old", 40), table(8, "t", 1)}, read,
	     BrevoraTableFate::CHANGED},
	    {"dropped", {table(3, "u", 1), table(own, "t__brevora_replacing_ab", 2)}, read, BrevoraTableFate::DROPPED},
	    {"dropped, a longer name stays", {table(3, "t2", 1), table(4, "t__other", 1)}, read,
	     BrevoraTableFate::DROPPED},
	    {"replaced", {table(8, "t", 1)}, read, BrevoraTableFate::REPLACED},
	    {"being replaced", {table(8, "t__brevora_replacing_cd", 1)}, read, BrevoraTableFate::REPLACED},
	    {"nothing listed", {}, read, BrevoraTableFate::DROPPED},
	};
	for (auto &c : cases) {
		// The label tells which case failed, since all of them share this one expectation.
		EXPECT_EQ(JudgeTableAgain(c.listed, c.read, own), c.fate) << c.what;
	}
	EXPECT_EQ(TableFateVerb(BrevoraTableFate::DROPPED), "dropped");
}

} // namespace duckdb
