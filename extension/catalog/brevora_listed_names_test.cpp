/*
 * Runs the name check over a table of relations and compares the exact problem text, where empty
 * text means usable.
 */
#include "catalog/brevora_listed_names.hpp"

#include <gtest/gtest.h>

namespace duckdb {

TEST(ListedRelationProblem, Cases) {
	auto columns = [](std::initializer_list<const char *> names) {
		vector<BrevoraColumnInfo> result;
		for (auto name : names) {
			BrevoraColumnInfo column;
			column.name = name;
			result.push_back(column);
		}
		return result;
	};
	// A relation without columns counts as usable, since only the names present are checked.
	struct Case {
		string name;
		vector<BrevoraColumnInfo> columns;
		string problem;
	} cases[] = {
	    {"t", columns({"a", "b"}), ""},
	    {"t", columns({}), ""},
	    {"t", columns({"a", "b", "a"}), "it has two columns named \"a\""},
	    // The engine's column names are case-insensitive, so these collide too.
	    {"t", columns({"Amount", "amount"}), "it has two columns named \"amount\""},
	    {"t", columns({"a", ""}), "it has a column with an empty name"},
	    {"", columns({"a"}), "it has an empty name"},
	};
	// The relation name only labels a failure; cases sharing the name t are told apart by the
	// problem text.
	for (auto &c : cases) {
		EXPECT_EQ(ListedRelationProblem(c.name, c.columns), c.problem) << c.name;
	}
}

} // namespace duckdb
