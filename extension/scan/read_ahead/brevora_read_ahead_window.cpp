/*
 * Keeps one flag byte per file and two marks that move only forward: the highest index opened and
 * the bound below which files were let go. It takes no lock, so the owner must serialize calls
 * from several threads.
 */
#include "scan/read_ahead/brevora_read_ahead_window.hpp"

namespace duckdb {

BrevoraReadAheadWindow::BrevoraReadAheadWindow(idx_t file_count) : flags(file_count, 0) {
}

void BrevoraReadAheadWindow::Opened(idx_t index) {
	if (index >= flags.size()) {
		return;
	}
	flags[index] |= OPENED;
	if (!last_opened.IsValid() || index > last_opened.GetIndex()) {
		last_opened = index;
	}
}

bool BrevoraReadAheadWindow::IsOpened(idx_t index) const {
	return index < flags.size() && (flags[index] & OPENED);
}

vector<idx_t> BrevoraReadAheadWindow::Next(idx_t index, idx_t ahead) {
	vector<idx_t> result;
	if (index >= flags.size()) {
		return result;
	}
	// Other threads may already have opened files past this one: fetching those again would
	// only repeat their reads.
	idx_t from = index;
	if (last_opened.IsValid() && last_opened.GetIndex() > from) {
		from = last_opened.GetIndex();
	}
	for (idx_t i = from + 1; i < flags.size() && i <= from + ahead; i++) {
		if (flags[i] & (OPENED | QUEUED)) {
			continue;
		}
		flags[i] |= QUEUED;
		result.push_back(i);
	}
	return result;
}

// With `keep` 4, index 10 moves the bound from 0 to 6 and yields [0, 6); index 8 then yields the
// empty [6, 6). Testing `index > keep` first stops the unsigned subtraction from wrapping.
std::pair<idx_t, idx_t> BrevoraReadAheadWindow::Release(idx_t index, idx_t keep) {
	idx_t from = released;
	if (index > keep && index - keep > released) {
		released = MinValue<idx_t>(index - keep, flags.size());
	}
	return {from, released};
}

} // namespace duckdb
