#include "scan/read_ahead/brevora_read_ahead_plan.hpp"

namespace duckdb {

namespace {

// Files of one table differ a little in where their chunks begin: fetch somewhat more than the
// files seen so far needed, rounded to whole pages of the transfer.
constexpr idx_t MARGIN_SHARE = 8;
constexpr idx_t ROUNDING = 4096;

} // namespace

void BrevoraReadSpan::Record(idx_t offset, idx_t length) {
	if (length == 0 || offset >= file_size) {
		return;
	}
	lowest = MinValue(lowest, offset);
	bytes += MinValue(length, file_size - offset);
}

void BrevoraReadAheadPlan::Observe(const BrevoraReadSpan &span) {
	auto tail = span.TailLength();
	if (tail == 0 || tail > MAX_TAIL || span.bytes * DENSE_SHARE < tail) {
		return;
	}
	learned_tail = MaxValue(learned_tail, tail);
}

idx_t BrevoraReadAheadPlan::TailToFetch(idx_t file_size) const {
	if (learned_tail == 0) {
		return 0;
	}
	auto wanted = learned_tail + learned_tail / MARGIN_SHARE;
	wanted = (wanted + ROUNDING - 1) / ROUNDING * ROUNDING;
	return MinValue(MinValue(wanted, MAX_TAIL), file_size);
}

BrevoraReadSplit BrevoraReadSplit::Of(idx_t offset, idx_t length, idx_t held_offset, idx_t held_length) {
	BrevoraReadSplit split;
	auto end = offset + length;
	auto held_end = held_offset + held_length;
	if (held_length == 0 || end <= held_offset || offset >= held_end) {
		split.head = length;
		return split;
	}
	split.head = offset < held_offset ? held_offset - offset : 0;
	split.rest = end > held_end ? end - held_end : 0;
	split.held = length - split.head - split.rest;
	return split;
}

} // namespace duckdb
