#include "scan/read_ahead/brevora_read_ahead_plan.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

BrevoraReadSpan Span(idx_t file_size, std::initializer_list<std::pair<idx_t, idx_t>> reads) {
	BrevoraReadSpan span(file_size);
	for (auto &read : reads) {
		span.Record(read.first, read.second);
	}
	return span;
}

TEST(BrevoraReadAheadPlan, FetchesNothingUntilAFileShowedADenseTail) {
	BrevoraReadAheadPlan plan;
	EXPECT_EQ(plan.TailToFetch(1000000), 0u);
	// A column at the start of the file and the footer: most of the span between them is unread.
	plan.Observe(Span(1000000, {{4, 30000}, {990000, 10000}}));
	EXPECT_EQ(plan.TailToFetch(1000000), 0u);
	// Nothing read, or a span beyond the bound, teaches nothing either.
	plan.Observe(Span(1000000, {}));
	plan.Observe(Span(64 << 20, {{0, 64 << 20}}));
	EXPECT_EQ(plan.TailToFetch(1000000), 0u);
}

TEST(BrevoraReadAheadPlan, FetchesTheLongestDenseTailWithAMarginWithinTheFile) {
	BrevoraReadAheadPlan plan;
	// The footer (16 KiB from the end) and the last column chunk overlapping it, as a reader reads.
	plan.Observe(Span(418739, {{402355, 16384}, {401010, 15377}}));
	auto tail = plan.TailToFetch(420000);
	EXPECT_GE(tail, 418739u - 401010u);
	EXPECT_EQ(tail % 4096, 0u);
	EXPECT_LE(tail, 2 * (418739u - 401010u));
	EXPECT_EQ(plan.TailToFetch(5000), 5000u) << "never more than the file";
	// A longer dense tail wins; a shorter one does not shrink it.
	plan.Observe(Span(1 << 20, {{(1 << 20) - 100000, 100000}}));
	plan.Observe(Span(1 << 20, {{(1 << 20) - 100, 100}}));
	EXPECT_GE(plan.TailToFetch(1 << 20), 100000u);
	plan.Observe(Span(16 << 20, {{(16 << 20) - (4 << 20), 4 << 20}}));
	EXPECT_EQ(plan.TailToFetch(16 << 20), BrevoraReadAheadPlan::MAX_TAIL);
}

TEST(BrevoraReadAheadPlan, ReadsSplitAgainstTheHeldBytes) {
	struct Case {
		idx_t offset, length, held_offset, held_length;
		idx_t head, held, rest;
	};
	vector<Case> cases = {
	    {100, 50, 200, 100, 50, 0, 0},   // before the held bytes
	    {400, 50, 200, 100, 50, 0, 0},   // after them
	    {220, 50, 200, 100, 0, 50, 0},   // inside
	    {150, 100, 200, 100, 50, 50, 0}, // overlapping their start
	    {250, 100, 200, 100, 0, 50, 50}, // overlapping their end
	    {100, 300, 200, 100, 100, 100, 100},
	    {200, 100, 200, 100, 0, 100, 0},
	    {100, 50, 200, 0, 50, 0, 0}, // nothing held
	};
	for (auto &c : cases) {
		auto split = BrevoraReadSplit::Of(c.offset, c.length, c.held_offset, c.held_length);
		EXPECT_EQ(split.head, c.head) << c.offset << "+" << c.length;
		EXPECT_EQ(split.held, c.held) << c.offset << "+" << c.length;
		EXPECT_EQ(split.rest, c.rest) << c.offset << "+" << c.length;
	}
}

} // namespace
} // namespace duckdb
