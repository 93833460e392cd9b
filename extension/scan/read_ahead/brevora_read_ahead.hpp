//===----------------------------------------------------------------------===//
// BrevoraReadAhead: fetches the ends of a scan's next data files while the Parquet reader is
// still decoding earlier ones. With one engine thread every request of the scan would otherwise
// wait in turn: a footer and a column chunk per file, each a round trip to object storage.
//
// One exists per executing scan of "brevorafs:" identities, owned by the scan's global state; its
// destructor stops fetching and waits for the fetch under way, so no fetch outlives the statement
// whose connection settings it reads. Identities are found from the file system's open through
// a process-wide index. Bytes fetched ahead are only ever used by an open of the same identity
// (one object of one snapshot) whose version tag matches them.
//
// It also holds the scan's file list state while the scan runs, so opens and fetches take the
// URLs that list signed even when the attachment's URL cache is full and kept none of them; they
// are let go with the scan.
//===----------------------------------------------------------------------===//
#pragma once

#include "scan/brevora_fs_path.hpp"
#include "scan/brevora_scan_state.hpp"
#include "scan/read_ahead/brevora_read_ahead_plan.hpp"
#include "scan/read_ahead/brevora_read_ahead_window.hpp"

#include "duckdb.hpp"
#include "duckdb/common/mutex.hpp"

#include <condition_variable>
#include <deque>
#include <thread>

namespace duckdb {

class BrevoraClient;

//! The end of one file, fetched or being fetched ahead of its open.
class BrevoraFileTail {
public:
	//! Waits while the fetch is under way. True when the bytes are there; a fetch not yet begun
	//! is given up, so the caller reads for itself instead of waiting behind other files.
	bool Claim();
	//! Copies [offset, offset + length) of the file, all of it within the held bytes.
	void CopyOut(idx_t offset, idx_t length, data_ptr_t out) const;

	idx_t offset = 0;
	string version_tag;
	vector<data_t> bytes;

private:
	friend class BrevoraReadAhead;
	enum class State : uint8_t { QUEUED, FETCHING, READY, GIVEN_UP };
	mutex lock;
	std::condition_variable done;
	State state = State::QUEUED;
};

class BrevoraReadAhead : public enable_shared_from_this<BrevoraReadAhead> {
public:
	//! Files fetched ahead past the last one opened, per engine thread and at least.
	static constexpr idx_t DEPTH_PER_THREAD = 2;
	static constexpr idx_t MIN_DEPTH = 4;
	//! Bytes fetched ahead and not yet opened stay within this.
	static constexpr idx_t MAX_AHEAD_BYTES = 32 * 1024 * 1024;
	//! Fetches under way at once: mostly waiting for answers, so more than one even for one
	//! engine thread, and one per engine thread up to a bound.
	static constexpr idx_t MIN_WORKERS = 2;
	static constexpr idx_t MAX_WORKERS = 4;

	BrevoraReadAhead(ClientContext &context, BrevoraClient &client, shared_ptr<BrevoraScanState> scan_state,
	                 vector<string> identities, idx_t engine_threads);
	~BrevoraReadAhead();

	//! Makes the scan's identities findable by the file system's open.
	void Register();
	//! The scan that lists `identity`, with its index, or null; the one registered last when
	//! several running scans list it.
	static shared_ptr<BrevoraReadAhead> Find(const string &identity, idx_t &index);
	//! The URL of `object_path` that some running scan listing `identity` signed, when it has
	//! more than `min_remaining_seconds` to live at `now`.
	static bool FindHeldUrl(const string &identity, const string &object_path, int64_t min_remaining_seconds,
	                        int64_t now, BrevoraSignedUrl &out);
	//! A URL signed again after the store refused the one held: every running scan listing
	//! `identity` takes it, so their later opens of the file do not meet the refusal again.
	static void ReplaceHeldUrl(const string &identity, const BrevoraSignedUrl &url);
	//! The URL of `object_path` this scan's file list signed, with the same condition.
	bool HeldUrl(const string &object_path, int64_t min_remaining_seconds, int64_t now, BrevoraSignedUrl &out) const;

	//! The file at `index` is being opened: its fetched end, if any was fetched.
	shared_ptr<BrevoraFileTail> Opened(idx_t index);
	//! The reader of the file at `index` is ready to scan it: fetch the next files' ends.
	void Started(idx_t index);
	//! Learns from what an open file has read so far.
	void Observe(const BrevoraReadSpan &span);

private:
	void Work();
	//! Under `lock`: the files still waiting for a fetch are read by their opens instead.
	void GiveUpQueued();
	//! Fetches the end of one file; false when there is nothing to fetch ahead for it.
	bool Fetch(idx_t index, BrevoraFileTail &tail);
	//! The file list states of the running scans that list `identity`.
	static vector<shared_ptr<BrevoraScanState>> HoldersOf(const string &identity);
	static bool HeldIn(BrevoraScanState &state, const string &object_path, int64_t min_remaining_seconds,
	                   int64_t now, BrevoraSignedUrl &out);

	ClientContext &context;
	BrevoraClient &client;
	const shared_ptr<BrevoraScanState> scan_state;
	const vector<string> identities;

	mutable mutex lock;
	std::condition_variable wake;
	BrevoraReadAheadWindow window;
	//! Per file: its end, fetched or queued; kept for a while after its open.
	vector<shared_ptr<BrevoraFileTail>> tails;
	//! Files waiting for a fetch, with the tail their open may already have taken.
	std::deque<std::pair<idx_t, shared_ptr<BrevoraFileTail>>> queue;
	BrevoraReadAheadPlan plan;
	bool stopping = false;
	const idx_t depth;
	const idx_t worker_count;
	vector<std::thread> workers;
	bool registered = false;
	//! Orders registrations: an identity listed by several running scans finds the latest.
	uint64_t registration = 0;
};

} // namespace duckdb
