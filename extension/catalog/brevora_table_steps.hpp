//===----------------------------------------------------------------------===//
// The steps that change a schema's tables on the server (create, drop, rename, add or drop a
// column) when the client cannot know whether the server applied one: its answer was lost, cut
// or unreadable. Such a step is never taken as not applied. A later look that shows it done is
// conclusive; a look that does not is not, since the server may still act on a request the
// client stopped waiting for, so the error then says what may still happen and what to check.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_records.hpp"
#include "duckdb.hpp"

#include <optional>

namespace duckdb {

class BrevoraApi;
class ClientContext;

//! Whether an error says that the server may have applied the request it answers.
bool MayHaveApplied(const std::exception &error);

//! The error's message, with anything secret taken out.
string ErrorText(const std::exception &error);

//! Raises an I/O error: `message`, then that the server may have applied it and what to check.
[[noreturn]] void ThrowUnsureStep(const string &message, const string &what_to_check);

//! Called once the server has done the statement's write: the history records the statement as
//! done, and an interrupt, whether seen now or raised later by the engine, ends it with an I/O
//! error of `message` rather than the engine's "Interrupted!", which would report it as not done.
void WriteLanded(ClientContext &context, const string &message);

//! Raises the engine's interrupt error when the statement has been interrupted. Called before
//! each request that creates or changes data, so that nothing is sent once the user asked to stop.
void StopIfInterrupted(ClientContext &context);

//! The schema's tables as the server lists them now; nothing when the listing fails.
std::optional<vector<BrevoraTableInfo>> LookAtTables(BrevoraApi &api, int64_t catalog_id, int64_t schema_id);

//! The listed table of that name, or of that id; null when absent.
const BrevoraTableInfo *FindTableNamed(const vector<BrevoraTableInfo> &tables, const string &name);
const BrevoraTableInfo *FindTableWithId(const vector<BrevoraTableInfo> &tables, int64_t id);

enum class BrevoraDropOutcome : uint8_t {
	//! The server dropped it, or a repeated DELETE found it gone after the first one's answer was lost.
	DROPPED,
	//! The first DELETE answered that the server does not know the table.
	NOT_FOUND,
	//! Neither DELETE was answered: the table may or may not be gone.
	UNSURE
};

struct BrevoraDropResult {
	BrevoraDropOutcome outcome = BrevoraDropOutcome::DROPPED;
	//! With UNSURE: the first DELETE's error.
	string error;
};

//! Drops a table by id. A DELETE by id is safe to repeat, so when its answer is lost it is sent
//! once more, and that answer (dropped, or already gone) settles it. A refusal raises as it came.
BrevoraDropResult DropServerTable(BrevoraApi &api, int64_t catalog_id, int64_t schema_id, int64_t table_id);

} // namespace duckdb
