// What tests observe and steer: the journal of every request the server received (control
// requests excepted) and the faults scripted for the next requests to a path.
#pragma once

#include "model.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace fake {

struct JournalEntry {
	int64_t seq = 0;
	std::string method;
	std::string path;
	std::string target; // path with its query, as sent
	std::vector<std::pair<std::string, std::string>> headers;
	std::string body;
	int status = 0;
	bool faulted = false;
};

struct Fault {
	std::string method; // empty: any method
	std::string path;   // exact path, or a prefix when `prefix` is set
	bool prefix = false;
	//! The path is matched at the end of the request's path (a step of any table: "/commit").
	bool suffix = false;
	int status = 0; // 0: after the delay the request is answered normally
	std::vector<std::pair<std::string, std::string>> headers;
	std::string body;
	int64_t delay_ms = 0;
	int64_t remaining = 1;
	//! Above 0: the body goes out with chunked transfer encoding in pieces of this many bytes,
	//! a short pause between them, so clients see it arrive split.
	int64_t chunk_size = 0;
	//! 0 or more: "Content-Length" announces the whole body but only this many bytes are sent
	//! before the connection is closed.
	int64_t truncate_at = -1;
	//! 0 or more, with status 0: the normal answer's body is cut after this many bytes.
	int64_t cut_after = -1;
	//! The request waits, after the delay, until a test releases the holds.
	bool hold = false;
	//! The releases before the fault was added; any later release lets its request go on, also
	//! one that arrives after the release.
	int64_t releases_before = 0;
};

class Journal {
public:
	int64_t Record(JournalEntry entry);
	void SetStatus(int64_t seq, int status, bool faulted);
	Json ToJson();
	void Clear();

	void AddFault(Fault fault);
	void ClearFaults();
	//! The first fault matching the request, with its count taken down by one.
	std::optional<Fault> TakeFault(const std::string &method, const std::string &path);

	//! Keeps the calling request of `fault` waiting until `ReleaseHolds` or until the server stops.
	void Hold(const Fault &fault, const std::atomic<bool> &stopping);
	//! Waits until a request is held or `timeout_ms` passed; how many are held.
	int64_t AwaitHeld(int64_t timeout_ms);
	//! Lets every request of the hold faults added so far go on.
	void ReleaseHolds();

private:
	std::mutex hold_mutex_;
	std::condition_variable hold_changed_;
	int64_t held_ = 0;
	int64_t release_generation_ = 0;

	std::mutex mutex_;
	int64_t next_seq_ = 1;
	std::deque<JournalEntry> entries_;
	std::vector<Fault> faults_;
};

Fault FaultFromJson(const Json &spec);

} // namespace fake
