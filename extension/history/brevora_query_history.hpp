//===----------------------------------------------------------------------===//
// Query history: each statement that reaches a brevora catalog is registered with that catalog's
// server when it starts executing and reported with its outcome when it ends, once per server
// connection. History is best effort: its requests never change a statement's result or error,
// and nothing is retried. Statements the server executes itself are recorded by the server and
// not reported again.
// The state also knows when the statement's write landed on the server, so an interrupt the engine
// raises after that (in a later part of the statement) ends it with what was written, not with
// "Interrupted!", which would say nothing was.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/main/client_context_state.hpp"

#include <atomic>
#include <chrono>

namespace duckdb {

class AttachedDatabase;
class BrevoraCatalog;
class BrevoraClient;

struct BrevoraHistoryEntry {
	//! Keeps the catalog, and the client reported through, alive past a DETACH until the finish.
	shared_ptr<AttachedDatabase> attached_database;
	BrevoraClient *client = nullptr;
	int64_t catalog_id = 0;
	string text;
	std::chrono::steady_clock::time_point started_at;
	bool start_attempted = false;
	int64_t query_id = -1;
};

class BrevoraQueryHistoryState : public ClientContextState {
public:
	static constexpr const char *STATE_KEY = "brevora_query_history";

	void QueryBegin(ClientContext &context) override;
	void QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) override;
	//! The first executor task of a statement sends the starts deferred while it was planned.
	void OnTaskStart(ClientContext &context) override;

	//! False when the client already has an entry for this statement.
	bool AddEntry(BrevoraHistoryEntry entry);
	void Suppress();
	void MarkWriteApplied(const string &landed_message);
	//! Sends the starts not yet attempted, one at a time and never under the lock.
	void SendPendingStarts();

private:
	mutex lock;
	vector<BrevoraHistoryEntry> entries;
	bool suppressed = false;
	//! The statement's write landed on the server even though it ends with an error.
	bool write_applied = false;
	//! What the statement says when it is interrupted after its write landed.
	string landed_message;
	std::atomic<bool> starts_pending {false};
	std::atomic<bool> execution_started {false};
};

//! True for statements that describe rather than run: PREPARE, DESCRIBE, SHOW, and EXPLAIN
//! without ANALYZE.
bool IsHistorySkipped(const string &text);

//! Adds the current statement's entry for the catalog's server connection. Never raises.
void BeginQueryHistory(ClientContext &context, BrevoraCatalog &catalog);
//! Marks the statement as executed on the server, which records its history there itself.
void SuppressQueryHistory(ClientContext &context);
//! Marks the statement's write as applied on the server: when the statement still ends with an
//! error, its history records it as done, with that error as the message; when that error is the
//! engine's interrupt, it becomes `landed_message`. Never raises.
void MarkHistoryWriteApplied(ClientContext &context, const string &landed_message);

} // namespace duckdb
