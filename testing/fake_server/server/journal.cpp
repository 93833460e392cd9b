/*
 * Keeps a numbered log of requests and a list of scripted faults, and parks requests that a fault
 * holds. A request gets its number from `Record` and its outcome through `SetStatus`; a fault goes
 * from `FaultFromJson` through `AddFault` and `TakeFault` to `Hold`. Log and faults share
 * `mutex_`, while the held count and the release generation have `hold_mutex_`, so a waiting
 * request does not block logging.
 */
#include "journal.hpp"

#include <chrono>
#include <stdexcept>

namespace fake {

int64_t Journal::Record(JournalEntry entry) {
	std::lock_guard<std::mutex> guard(mutex_);
	entry.seq = next_seq_++;
	entries_.push_back(std::move(entry));
	return entries_.back().seq;
}

// Searches from the newest entry backwards. A number that `Clear` has removed changes nothing, and
// since `Clear` leaves `next_seq_` alone, a late call cannot hit a newer entry.
void Journal::SetStatus(int64_t seq, int status, bool faulted) {
	std::lock_guard<std::mutex> guard(mutex_);
	for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
		if (it->seq == seq) {
			it->status = status;
			it->faulted = faulted;
			return;
		}
	}
}

Json Journal::ToJson() {
	std::lock_guard<std::mutex> guard(mutex_);
	Json out = Json::array();
	for (auto &entry : entries_) {
		Json headers = Json::array();
		for (auto &header : entry.headers) {
			headers.push_back(Json::array({header.first, header.second}));
		}
		Json item = Json::object();
		item["seq"] = entry.seq;
		item["method"] = entry.method;
		item["path"] = entry.path;
		item["target"] = entry.target;
		item["headers"] = headers;
		item["body"] = entry.body;
		item["body_size"] = entry.body.size();
		item["status"] = entry.status;
		item["faulted"] = entry.faulted;
		out.push_back(item);
	}
	return out;
}

void Journal::Clear() {
	std::lock_guard<std::mutex> guard(mutex_);
	entries_.clear();
}

void Journal::AddFault(Fault fault) {
	{
		// Stamped in its own scope so the two locks are never nested. If 3 is stored here, the
		// next `ReleaseHolds` makes the generation 4 and `Hold` stops waiting.
		std::lock_guard<std::mutex> guard(hold_mutex_);
		fault.releases_before = release_generation_;
	}
	std::lock_guard<std::mutex> guard(mutex_);
	faults_.push_back(std::move(fault));
}

void Journal::ClearFaults() {
	std::lock_guard<std::mutex> guard(mutex_);
	faults_.clear();
}

std::optional<Fault> Journal::TakeFault(const std::string &method, const std::string &path) {
	std::lock_guard<std::mutex> guard(mutex_);
	for (auto it = faults_.begin(); it != faults_.end(); ++it) {
		// The length check comes first because the unsigned subtraction would wrap for a shorter
		// path. For "/t/7/commit" and "/commit" the comparison starts at 11 - 7 = 4.
		bool ends_with = path.size() >= it->path.size() &&
		                 path.compare(path.size() - it->path.size(), it->path.size(), it->path) == 0;
		// `prefix` wins when both flags are set.
		bool path_matches = it->prefix ? path.rfind(it->path, 0) == 0 : it->suffix ? ends_with : path == it->path;
		if (!path_matches || (!it->method.empty() && it->method != method)) {
			continue;
		}
		// Copied before the countdown, as the erase ends the original: with a count of 2, the
		// first match leaves 1 and the second removes the fault.
		Fault taken = *it;
		if (--it->remaining <= 0) {
			faults_.erase(it);
		}
		return taken;
	}
	return std::nullopt;
}

void Journal::Hold(const Fault &fault, const std::atomic<bool> &stopping) {
	std::unique_lock<std::mutex> guard(hold_mutex_);
	held_++;
	hold_changed_.notify_all();
	// Woken now and then to see whether the server stops, which must not wait for a release.
	while (fault.releases_before == release_generation_ && !stopping) {
		hold_changed_.wait_for(guard, std::chrono::milliseconds(20));
	}
	held_--;
}

int64_t Journal::AwaitHeld(int64_t timeout_ms) {
	std::unique_lock<std::mutex> guard(hold_mutex_);
	// The predicate is tested before waiting, so a request already held returns at once; on
	// timeout the result is 0.
	hold_changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [this] { return held_ > 0; });
	return held_;
}

void Journal::ReleaseHolds() {
	std::lock_guard<std::mutex> guard(hold_mutex_);
	release_generation_++;
	hold_changed_.notify_all();
}

Fault FaultFromJson(const Json &spec) {
	Fault fault;
	if (!spec.is_object() || !spec.contains("path") || !spec["path"].is_string()) {
		throw std::invalid_argument("a fault needs a \"path\"");
	}
	fault.path = spec["path"].get<std::string>();
	fault.method = spec.value("method", std::string());
	fault.prefix = spec.value("prefix", false);
	fault.suffix = spec.value("suffix", false);
	fault.status = spec.value("status", 0);
	fault.body = spec.value("body", std::string());
	if (spec.contains("body_hex") && spec["body_hex"].is_string()) {
		// Binary bodies (compressed objects) cannot travel as JSON text.
		auto hex = spec["body_hex"].get<std::string>();
		if (hex.size() % 2 != 0) {
			throw std::invalid_argument("a fault's \"body_hex\" needs an even number of digits");
		}
		// The decoded bytes replace any "body": "1f8b" becomes the two bytes 0x1f and 0x8b.
		fault.body.clear();
		for (size_t i = 0; i < hex.size(); i += 2) {
			fault.body.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
		}
	}
	fault.delay_ms = spec.value("delay_ms", int64_t(0));
	fault.remaining = spec.value("count", int64_t(1));
	fault.chunk_size = spec.value("chunk_size", int64_t(0));
	fault.truncate_at = spec.value("truncate_at", int64_t(-1));
	fault.cut_after = spec.value("cut_after", int64_t(-1));
	fault.hold = spec.value("hold", false);
	if (spec.contains("headers") && spec["headers"].is_object()) {
		for (auto &header : spec["headers"].items()) {
			fault.headers.emplace_back(header.key(), header.value().get<std::string>());
		}
	}
	// `TakeFault` counts down before it tests, so a count of 0 would still fire once.
	if (fault.remaining < 1) {
		throw std::invalid_argument("a fault's \"count\" must be at least 1");
	}
	return fault;
}

} // namespace fake
