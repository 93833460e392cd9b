/*
 * Covers the local work around an upload: naming the temporary file, filling it, removing it, and
 * deciding on slot renewal and retry waits. CopyRowsToParquet registers the in-memory rows under
 * an id, and its SQL reads them back through a table function. The file it writes belongs to the
 * caller, whose TempFileGuard must already exist.
 */
#include "insert/brevora_insert_steps.hpp"

#include "insert/brevora_pending_insert_registry.hpp"
#include "params/brevora_sql_literal.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/file_system.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"

#include <atomic>
#include <cstdio>
#include <random>
#include <unistd.h>

namespace duckdb {


string InsertTempDirectory(const std::function<string(const string &)> &lookup) {
	for (auto name : {"TMPDIR", "TEMP", "TMP"}) {
		auto value = lookup(name);
		if (!value.empty()) {
			return value;
		}
	}
	return "/tmp";
}

// The process id separates processes and the counter separates calls within one, even if the
// random number repeats.
string InsertTempFileName() {
	static std::atomic<uint64_t> counter {0};
	std::random_device device;
	auto random = static_cast<uint32_t>(device());
	return "brevora_insert_" + std::to_string(static_cast<long long>(getpid())) + "_" + std::to_string(random) + "_" +
	       std::to_string(counter.fetch_add(1)) + ".parquet";
}

string InsertTempPath(FileSystem &fs) {
	auto directory = InsertTempDirectory([](const string &name) { return FileSystem::GetEnvVariable(name); });
	return fs.JoinPath(directory, InsertTempFileName());
}

// With the margin of 60, a slot expiring at 1000 is kept at 940 and renewed at 941. An expiry of 0
// or less never asks for renewal.
bool StagingSlotNeedsRenewal(int64_t expires_at_unix, int64_t now_unix) {
	return expires_at_unix > 0 && expires_at_unix - now_unix < BrevoraInsertSteps::SLOT_RENEWAL_MARGIN_SECONDS;
}

int64_t CommitBackoffLimitMs(int attempt) {
	int64_t limit = BrevoraInsertSteps::BACKOFF_BASE_MS;
	// Attempt 5 doubles 50 up to 1600, which is cut to 1500. Stopping at the cap also keeps a
	// large `attempt` from overflowing.
	for (int i = 0; i < attempt && limit < BrevoraInsertSteps::BACKOFF_CAP_MS; i++) {
		limit *= 2;
	}
	return MinValue<int64_t>(limit, BrevoraInsertSteps::BACKOFF_CAP_MS);
}

void TempFileGuard::Remove() {
	if (armed && !path.empty()) {
		std::remove(path.c_str());
	}
	armed = false;
}

TempFileGuard::~TempFileGuard() {
	try {
		Remove();
	} catch (...) {
	}
}

void CopyRowsToParquet(ClientContext &context, shared_ptr<ColumnDataCollection> rows, const vector<string> &names,
                       const vector<LogicalType> &types, const string &path) {
	Connection connection(*context.db);
	PendingInsertBatch batch;
	batch.rows = std::move(rows);
	batch.column_names = names;
	batch.column_types = types;
	batch.reader = connection.context->GetConnectionId();
	auto &registry = PendingInsertRegistry::Instance();
	auto id = registry.Register(std::move(batch));
	// Covers the exits by exception below; the success path erases the entry itself and disarms.
	PendingInsertGuard guard(id);
	auto statement = "COPY (SELECT * FROM __brevora_pending_insert(" + std::to_string(id) + ")) TO " +
	                 BrevoraSqlLiteral(Value(path)) + " (FORMAT 'parquet')";
	auto result = connection.Query(statement);
	if (result->HasError()) {
		// Query reports failure in its result, so it has to be turned into an exception here.
		throw IOException("Brevora INSERT: internal COPY failed: %s", result->GetError());
	}
	registry.Erase(id);
	guard.Disarm();
}

} // namespace duckdb
