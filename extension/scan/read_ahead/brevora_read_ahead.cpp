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
	const BrevoraReadAhead *owner;
	idx_t index;
};

// Identities name one object of one snapshot through one attachment, so two scans that list the
// same identity would fetch the same bytes: the later registration simply takes over.
mutex index_lock;
std::unordered_map<string, IndexedScan> &ScanIndex() {
	static std::unordered_map<string, IndexedScan> index;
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

BrevoraReadAhead::BrevoraReadAhead(ClientContext &context_p, BrevoraClient &client_p, vector<string> identities_p,
                                   idx_t engine_threads)
    : context(context_p), client(client_p), identities(std::move(identities_p)), slots(identities.size()),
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
			auto entry = index.find(identity);
			if (entry != index.end() && entry->second.owner == this) {
				index.erase(entry);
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
	auto self = shared_from_this();
	for (idx_t i = 0; i < identities.size(); i++) {
		index[identities[i]] = IndexedScan {self, this, i};
	}
	registered = true;
}

shared_ptr<BrevoraReadAhead> BrevoraReadAhead::Find(const string &identity, idx_t &index_out) {
	lock_guard<mutex> guard(index_lock);
	auto &index = ScanIndex();
	auto entry = index.find(identity);
	if (entry == index.end()) {
		return nullptr;
	}
	index_out = entry->second.index;
	return entry->second.scan.lock();
}

shared_ptr<BrevoraFileTail> BrevoraReadAhead::Opened(idx_t index) {
	lock_guard<mutex> guard(lock);
	if (index >= slots.size()) {
		return nullptr;
	}
	slots[index].opened = true;
	// Kept for a while: the engine may open one file more than once.
	return slots[index].tail;
}

void BrevoraReadAhead::Started(idx_t index) {
	{
		lock_guard<mutex> guard(lock);
		auto tail = plan.TailToFetch(BrevoraReadAheadPlan::MAX_TAIL);
		if (stopping || tail == 0) {
			return; // no file has shown yet what to fetch
		}
		auto ahead = MinValue(depth, MaxValue<idx_t>(MAX_AHEAD_BYTES / tail, 1));
		// Files well behind the one starting were opened long ago: their handles hold the bytes.
		for (idx_t i = released; i + depth < index; i++) {
			slots[i].tail.reset();
			released = i + 1;
		}
		// Files open in list order: fetch past the last one opened, never for one being read.
		idx_t last_opened = index;
		for (idx_t i = slots.size(); i > index; i--) {
			if (slots[i - 1].opened) {
				last_opened = i - 1;
				break;
			}
		}
		for (idx_t i = last_opened + 1; i < slots.size() && i <= last_opened + ahead; i++) {
			if (slots[i].tail || slots[i].opened) {
				continue;
			}
			slots[i].tail = make_shared_ptr<BrevoraFileTail>();
			queue.emplace_back(i, slots[i].tail);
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
	auto url = BrevoraFileSystem::ResolveSignedUrl(client, path, false);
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
