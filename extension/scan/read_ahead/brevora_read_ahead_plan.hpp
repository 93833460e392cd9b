//===----------------------------------------------------------------------===//
// BrevoraReadAheadPlan: how much of the end of a scan's next data files to fetch before the
// Parquet reader asks for it. Files of one table snapshot are written alike, so the reads of the
// files already scanned tell what the next ones will need: the footer and the projected column
// chunks, which sit towards the end of a file when the last columns are read. Nothing is fetched
// ahead until a file has shown its reads, and nothing when its reads were sparse (a column far
// from the end, where fetching the whole span would move mostly unread bytes).
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb/common/common.hpp"

namespace duckdb {

//! The reads one open file has served so far.
struct BrevoraReadSpan {
	idx_t file_size = 0;
	//! The lowest offset read; `file_size` while nothing was read.
	idx_t lowest = 0;
	idx_t bytes = 0;

	explicit BrevoraReadSpan(idx_t file_size_p = 0) : file_size(file_size_p), lowest(file_size_p) {
	}
	void Record(idx_t offset, idx_t length);
	//! Bytes from the lowest offset read to the end of the file.
	idx_t TailLength() const {
		return file_size - lowest;
	}
};

class BrevoraReadAheadPlan {
public:
	//! The most fetched ahead for one file: a bound on memory held per file and on bytes wasted
	//! when the scan stops early.
	static constexpr idx_t MAX_TAIL = 4 * 1024 * 1024;
	//! A span is worth fetching whole when at least this share of it was read (1 / n).
	static constexpr idx_t DENSE_SHARE = 2;

	//! Learns from one file's reads so far.
	void Observe(const BrevoraReadSpan &span);
	//! The bytes to fetch from the end of a file of `file_size` bytes; 0 for none.
	idx_t TailToFetch(idx_t file_size) const;

private:
	//! The longest dense tail any file of the scan was read from.
	idx_t learned_tail = 0;
};

//! How a read of [offset, offset + length) splits against bytes held for
//! [held_offset, held_offset + held_length): the bytes to read elsewhere first (all of
//! them when none is held), the bytes held, the bytes to read elsewhere after.
struct BrevoraReadSplit {
	idx_t head = 0;
	idx_t held = 0;
	idx_t rest = 0;

	static BrevoraReadSplit Of(idx_t offset, idx_t length, idx_t held_offset, idx_t held_length);
};

} // namespace duckdb
