#include "scan/read_ahead/brevora_read_ahead.hpp"

#include "client/brevora_client.hpp"
#include "scan/brevora_file_system.hpp"

#include "duckdb/main/client_data.hpp"
#include "duckdb/main/config.hpp"

#include <cstring>
#include <unordered_map>

namespace duckdb {

namespace {

struct IndexedScan {
	weak_ptr<BrevoraReadAhead> scan;
	//! Alive while this entry is indexed: its destructor takes the entry out first.
	const BrevoraReadAhead *owner;
	idx_t index;
	uint64_t registration;
};

// Identities name one object of one snapshot through one attachment, so two running scans may
// list the same identity (a table read twice, two connections of one database): both stay
// indexed, an open takes the later one's fetched bytes and either one's signed URL.
mutex index_lock;
uint64_t registrations = 0;
std::unordered_multimap<string, IndexedScan> &ScanIndex() {
	static std::unordered_multimap<string, IndexedScan> index;
	return index;
}

} // namespace

bool BrevoraFileTail::Claim() {
	unique_lock<mutex> guard(lock);
	if (state == State::QUEUED) {
		state = State::GIVEN_UP;
	}
	done.wait(guard, [&] { return state != State::FETCHING; });
	return state == State::READY;
}

void BrevoraFileTail::CopyOut(idx_t from, idx_t length, data_ptr_t out) const {
	if (length == 0) {
		return;
	}
	D_ASSERT(from >= offset && from - offset + length <= bytes.size());
	memcpy(out, bytes.data() + (from - offset), length);
}

BrevoraReadAhead::BrevoraReadAhead(ClientContext &context_p, BrevoraClient &client_p,
                                   shared_ptr<BrevoraScanState> scan_state_p, vector<string> identities_p,
                                   idx_t engine_threads)
    : context(context_p), client(client_p), scan_state(std::move(scan_state_p)),
      identities(std::move(identities_p)), window(identities.size()), tails(identities.size()),
      depth(MaxValue(MIN_DEPTH, DEPTH_PER_THREAD * engine_threads)),
      worker_count(ClampValue<idx_t>(engine_threads, MIN_WORKERS, MAX_WORKERS)) {
}

BrevoraReadAhead::~BrevoraReadAhead() {
	{
		lock_guard<mutex> guard(lock);
		stopping = true;
		GiveUpQueued();
	}
	wake.notify_all();
	for (auto &worker : workers) {
		worker.join();
	}
	if (registered) {
		lock_guard<mutex> guard(index_lock);
		auto &index = ScanIndex();
		for (auto &identity : identities) {
			auto range = index.equal_range(identity);
			for (auto entry = range.first; entry != range.second; ++entry) {
				if (entry->second.owner == this) {
					index.erase(entry);
					break;
				}
			}
		}
	}
}

void BrevoraReadAhead::GiveUpQueued() {
	for (auto &waiting : queue) {
		auto &tail = *waiting.second;
		lock_guard<mutex> tail_guard(tail.lock);
		if (tail.state == BrevoraFileTail::State::QUEUED) {
			tail.state = BrevoraFileTail::State::GIVEN_UP;
		}
		tail.done.notify_all();
	}
	queue.clear();
}

void BrevoraReadAhead::Register() {
	lock_guard<mutex> guard(index_lock);
	auto &index = ScanIndex();
	weak_ptr<BrevoraReadAhead> self = shared_from_this();
	registration = ++registrations;
	index.reserve(index.size() + identities.size());
	for (idx_t i = 0; i < identities.size(); i++) {
		index.emplace(identities[i], IndexedScan {self, this, i, registration});
	}
	registered = true;
}

shared_ptr<BrevoraReadAhead> BrevoraReadAhead::Find(const string &identity, idx_t &index_out) {
	lock_guard<mutex> guard(index_lock);
	auto range = ScanIndex().equal_range(identity);
	const IndexedScan *latest = nullptr;
	for (auto entry = range.first; entry != range.second; ++entry) {
		if (!latest || entry->second.registration > latest->registration) {
			latest = &entry->second;
		}
	}
	if (!latest) {
		return nullptr;
	}
	index_out = latest->index;
	return latest->scan.lock();
}

vector<shared_ptr<BrevoraScanState>> BrevoraReadAhead::HoldersOf(const string &identity) {
	// The scans' file list states, not the scans: taking a scan here could make this thread the
	// one that destroys it and waits for its fetches.
	vector<shared_ptr<BrevoraScanState>> states;
	lock_guard<mutex> guard(index_lock);
	auto range = ScanIndex().equal_range(identity);
	for (auto entry = range.first; entry != range.second; ++entry) {
		if (entry->second.owner->scan_state) {
			states.push_back(entry->second.owner->scan_state);
		}
	}
	return states;
}

bool BrevoraReadAhead::FindHeldUrl(const string &identity, const string &object_path, int64_t min_remaining_seconds,
                                   int64_t now, BrevoraSignedUrl &out) {
	for (auto &state : HoldersOf(identity)) {
		if (HeldIn(*state, object_path, min_remaining_seconds, now, out)) {
			return true;
		}
	}
	return false;
}

void BrevoraReadAhead::ReplaceHeldUrl(const string &identity, const BrevoraSignedUrl &url) {
	for (auto &state : HoldersOf(identity)) {
		lock_guard<mutex> guard(state->lock);
		auto entry = state->signed_urls.find(url.path);
		if (entry != state->signed_urls.end()) {
			entry->second = url;
			state->url_paths[url.url] = url.path;
		}
	}
}

bool BrevoraReadAhead::HeldUrl(const string &object_path, int64_t min_remaining_seconds, int64_t now,
                               BrevoraSignedUrl &out) const {
	return scan_state && HeldIn(*scan_state, object_path, min_remaining_seconds, now, out);
}

bool BrevoraReadAhead::HeldIn(BrevoraScanState &state, const string &object_path, int64_t min_remaining_seconds,
                              int64_t now, BrevoraSignedUrl &out) {
	lock_guard<mutex> guard(state.lock);
	auto entry = state.signed_urls.find(object_path);
	if (entry == state.signed_urls.end() || entry->second.url.empty() ||
	    entry->second.url_expires_at_unix - now <= min_remaining_seconds) {
		return false;
	}
	out = entry->second;
	return true;
}

shared_ptr<BrevoraFileTail> BrevoraReadAhead::Opened(idx_t index) {
	lock_guard<mutex> guard(lock);
	if (index >= tails.size()) {
		return nullptr;
	}
	window.Opened(index);
	// Kept for a while: the engine may open one file more than once.
	return tails[index];
}

void BrevoraReadAhead::Started(idx_t index) {
	{
		lock_guard<mutex> guard(lock);
		auto tail = plan.TailToFetch(BrevoraReadAheadPlan::MAX_TAIL);
		if (stopping || tail == 0) {
			return; // no file has shown yet what to fetch
		}
		auto ahead = MinValue(depth, MaxValue<idx_t>(MAX_AHEAD_BYTES / tail, 1));
		auto release = window.Release(index, depth);
		for (idx_t i = release.first; i < release.second; i++) {
			tails[i].reset();
		}
		for (auto i : window.Next(index, ahead)) {
			tails[i] = make_shared_ptr<BrevoraFileTail>();
			queue.emplace_back(i, tails[i]);
		}
		if (queue.empty()) {
			return;
		}
		try {
			while (workers.size() < worker_count) {
				workers.emplace_back([this] { Work(); });
			}
		} catch (std::exception &) {
			// Out of threads: the files still read themselves, one request after the other.
			if (workers.empty()) {
				GiveUpQueued();
				return;
			}
		}
	}
	wake.notify_all();
}

void BrevoraReadAhead::Observe(const BrevoraReadSpan &span) {
	lock_guard<mutex> guard(lock);
	plan.Observe(span);
}

void BrevoraReadAhead::Work() {
	while (true) {
		idx_t index;
		shared_ptr<BrevoraFileTail> tail;
		{
			unique_lock<mutex> guard(lock);
			wake.wait(guard, [&] { return stopping || !queue.empty(); });
			if (stopping) {
				return;
			}
			index = queue.front().first;
			tail = std::move(queue.front().second);
			queue.pop_front();
		}
		{
			lock_guard<mutex> tail_guard(tail->lock);
			if (tail->state != BrevoraFileTail::State::QUEUED) {
				continue; // its open came first and reads for itself
			}
			tail->state = BrevoraFileTail::State::FETCHING;
		}
		bool fetched = false;
		try {
			fetched = Fetch(index, *tail);
		} catch (...) {
			// A failed fetch ahead costs nothing but its time: the open reads for itself and
			// reports whatever fails then.
			fetched = false;
		}
		lock_guard<mutex> tail_guard(tail->lock);
		tail->state = fetched ? BrevoraFileTail::State::READY : BrevoraFileTail::State::GIVEN_UP;
		tail->done.notify_all();
	}
}

bool BrevoraReadAhead::Fetch(idx_t index, BrevoraFileTail &tail) {
	BrevoraFsPath path;
	if (!DecodeBrevoraFsPath(identities[index], path)) {
		return false;
	}
	// The URL this scan's list signed; the attachment's cache or a signing request only when the
	// list holds none with enough life left.
	BrevoraSignedUrl url;
	if (!HeldUrl(path.path, BrevoraFileSystem::RESOLVE_MIN_REMAINING_SECONDS, BrevoraNowSeconds(), url)) {
		url = BrevoraFileSystem::ResolveSignedUrl(client, path, false);
	}
	if (url.size_bytes <= 0 || url.etag.empty()) {
		return false; // without a version tag the open could not tell these bytes are its own
	}
	auto file_size = static_cast<idx_t>(url.size_bytes);
	idx_t length;
	{
		lock_guard<mutex> guard(lock);
		length = plan.TailToFetch(file_size);
		if (length == 0) {
			return false;
		}
	}
	auto &file_system = *DBConfig::GetConfig(context).file_system;
	auto opener = ClientData::Get(context).file_opener.get();
	auto handle = file_system.OpenFile(BrevoraFileSystem::SignedUrlOpenInfo(url), FileFlags::FILE_FLAGS_READ, opener);
	tail.bytes.resize(length);
	tail.offset = file_size - length;
	handle->Read(tail.bytes.data(), length, tail.offset);
	tail.version_tag = handle->file_system.GetVersionTag(*handle);
	return true;
}

} // namespace duckdb
