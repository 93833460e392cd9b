#include "scan/read_ahead/brevora_read_ahead_window.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

// One step of a scan: files opened, then the reader of `start` begins.
struct Step {
	vector<idx_t> opened;
	idx_t start;
	vector<idx_t> fetched;
};

TEST(BrevoraReadAheadWindow, FetchesPastTheLastFileOpenedEachFileOnce) {
	struct Case {
		const char *name;
		idx_t files;
		idx_t ahead;
		vector<Step> steps;
	};
	vector<Case> cases = {
	    {"one thread in order", 10, 3, {{{0}, 0, {1, 2, 3}}, {{1}, 1, {4}}, {{2}, 2, {5}}}},
	    // Another thread opened files 3 and 4 while file 1 was starting: nothing before them.
	    {"threads ahead of the one starting", 10, 2, {{{0, 1, 3, 4}, 1, {5, 6}}}},
	    // File 5 was opened by its reader before any fetch for it: it is never fetched.
	    {"an opened file inside the window", 10, 3, {{{0}, 0, {1, 2, 3}}, {{5}, 1, {6, 7, 8}}}},
	    {"the end of the list", 4, 8, {{{0}, 0, {1, 2, 3}}, {{1, 2, 3}, 3, {}}}},
	    {"an index past the list", 3, 2, {{{}, 7, {}}}},
	    {"nothing opened yet", 6, 2, {{{}, 2, {3, 4}}}},
	};
	for (auto &c : cases) {
		BrevoraReadAheadWindow window(c.files);
		for (auto &step : c.steps) {
			for (auto index : step.opened) {
				window.Opened(index);
			}
			EXPECT_EQ(window.Next(step.start, c.ahead), step.fetched) << c.name << ", start " << step.start;
		}
	}
}

TEST(BrevoraReadAheadWindow, LetsGoOfFilesWellBehindEachOnce) {
	BrevoraReadAheadWindow window(100);
	using Range = std::pair<idx_t, idx_t>;
	EXPECT_EQ(window.Release(3, 4), Range(0, 0));
	EXPECT_EQ(window.Release(10, 4), Range(0, 6));
	EXPECT_EQ(window.Release(8, 4), Range(6, 6)) << "a thread behind the others releases nothing again";
	EXPECT_EQ(window.Release(12, 4), Range(6, 8));
	EXPECT_EQ(window.Release(500, 4), Range(8, 100)) << "never past the list";
}

} // namespace
} // namespace duckdb
