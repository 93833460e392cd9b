/*
 * Issues increasing stamps from one process-wide atomic cell, which observed stamps also push
 * forward, so a value read back from storage is always passed by later ones.
 */
#include "client/brevora_secret_stamp.hpp"

#include <atomic>
#include <chrono>

namespace duckdb {

static std::atomic<int64_t> &StampCell() {
	static std::atomic<int64_t> stamp {0};
	return stamp;
}

int64_t BrevoraSecretStamp::Next(int64_t now_us) {
	auto &cell = StampCell();
	int64_t last = cell.load();
	int64_t next;
	// A failed exchange reloads `last`, so `next` must be recomputed: with 1000 in the cell, a
	// clock of 1000 gives 1001.
	do {
		next = now_us > last ? now_us : last + 1;
	} while (!cell.compare_exchange_weak(last, next));
	return next;
}

int64_t BrevoraSecretStamp::Next() {
	auto now = std::chrono::system_clock::now().time_since_epoch();
	return Next(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

void BrevoraSecretStamp::Observe(int64_t stamp) {
	auto &cell = StampCell();
	int64_t last = cell.load();
	while (last < stamp && !cell.compare_exchange_weak(last, stamp)) {
	}
}

int64_t BrevoraSecretStamp::Current() {
	return StampCell().load();
}

} // namespace duckdb
