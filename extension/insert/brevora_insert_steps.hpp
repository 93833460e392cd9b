//===----------------------------------------------------------------------===//
// The steps of an insert's write road, kept apart from the operator so that each can be
// checked on its own: where the temporary Parquet file goes, the internal COPY that writes it,
// when an upload slot is too close to its expiry to use, how long to wait before the next
// commit attempt, and the guard that removes the temporary file whatever happens.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

#include <functional>

namespace duckdb {

class ColumnDataCollection;
class FileSystem;

struct BrevoraInsertSteps {
	//! A slot expiring sooner than this is exchanged for a new one before the upload.
	static constexpr int64_t SLOT_RENEWAL_MARGIN_SECONDS = 60;
	static constexpr int COMMIT_ATTEMPTS = 5;
	static constexpr int64_t BACKOFF_BASE_MS = 50;
	static constexpr int64_t BACKOFF_CAP_MS = 1500;
};

//! The first of TMPDIR, TEMP and TMP that is set and not empty, read through `lookup`; "/tmp"
//! when none is.
string InsertTempDirectory(const std::function<string(const string &)> &lookup);
//! "brevora_insert_<pid>_<random>_<counter>.parquet"; the counter rises with every call.
string InsertTempFileName();
//! The full temporary path for this process's environment, joined by the file system.
string InsertTempPath(FileSystem &fs);

//! A slot with an expiry (above 0) less than the margin away must be renewed.
bool StagingSlotNeedsRenewal(int64_t expires_at_unix, int64_t now_unix);
//! The largest wait before the commit attempt after attempt `attempt` (from 0) was stale.
int64_t CommitBackoffLimitMs(int attempt);

//! Writes the rows to `path` with the engine's Parquet COPY on an internal connection, the only
//! one that may read them back from the registry. The rows are erased from the registry whether
//! the COPY succeeds or not.
void CopyRowsToParquet(ClientContext &context, shared_ptr<ColumnDataCollection> rows, const vector<string> &names,
                       const vector<LogicalType> &types, const string &path);

//! Removes its file when destroyed while armed, ignoring every failure.
class TempFileGuard {
public:
	explicit TempFileGuard(string path) : path(std::move(path)) {
	}
	~TempFileGuard();
	TempFileGuard(const TempFileGuard &) = delete;
	TempFileGuard &operator=(const TempFileGuard &) = delete;

	const string &Path() const {
		return path;
	}
	//! Removes the file now and disarms.
	void Remove();

private:
	string path;
	bool armed = true;
};

} // namespace duckdb
