//===----------------------------------------------------------------------===//
// BrevoraReadAheadWindow: which of a scan's files to fetch ahead when the reader starts one.
// Files open in list order, a few at a time on several engine threads, so the window begins
// past the last file opened and never covers one already opened or already queued. A scan of
// 100,000 files starts each file at the same cost as a scan of ten: nothing here walks the list.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb/common/common.hpp"
#include "duckdb/common/optional_idx.hpp"

namespace duckdb {

class BrevoraReadAheadWindow {
public:
	explicit BrevoraReadAheadWindow(idx_t file_count);

	//! The file at `index` is being opened.
	void Opened(idx_t index);
	bool IsOpened(idx_t index) const;
	//! The reader of file `index` is starting: the files to fetch now, at most `ahead` past the
	//! last one opened, each handed out once.
	vector<idx_t> Next(idx_t index, idx_t ahead);
	//! Files more than `keep` behind `index` were opened long ago: their handles hold what was
	//! fetched. The range [from, to) to let go of now, each file at most once.
	std::pair<idx_t, idx_t> Release(idx_t index, idx_t keep);

	idx_t FileCount() const {
		return flags.size();
	}

private:
	static constexpr uint8_t OPENED = 1;
	static constexpr uint8_t QUEUED = 2;

	vector<uint8_t> flags;
	//! The highest index opened so far.
	optional_idx last_opened;
	//! Files below this were let go.
	idx_t released = 0;
};

} // namespace duckdb
