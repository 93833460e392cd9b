/*
 * Collects one history entry per client while a statement is planned, then reports its start and
 * its outcome. BeginQueryHistory fills an entry and AddEntry stores it; the start goes out from
 * OnTaskStart, or from AddEntry if execution has already begun. QueryEnd takes the entries and
 * sends the finishes. The entries and plain flags are guarded by the lock, which is released
 * before a request is made, and a failed request is swallowed.
 */
#include "history/brevora_query_history.hpp"

#include "brevora_settings.hpp"
#include "catalog/brevora_catalog.hpp"
#include "client/brevora_redaction.hpp"
#include "write/brevora_client_state.hpp"
#include "write/brevora_leading_keywords.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/client_context.hpp"

namespace duckdb {

namespace {

void StartHistoryEntry(BrevoraHistoryEntry &entry) {
	// Set before the request, so a failed start is not tried again; the id then stays -1 and
	// FinishHistoryEntry skips the entry.
	entry.start_attempted = true;
	try {
		entry.query_id = BrevoraApi(*entry.client).StartQuery(entry.catalog_id, entry.text);
	} catch (...) {
		entry.query_id = -1;
	}
}

void FinishHistoryEntry(BrevoraHistoryEntry &entry, optional_ptr<ErrorData> error, bool write_applied) {
	if (entry.query_id == -1) {
		return;
	}
	try {
		bool has_error = error && error->HasError();
		// An error after the write landed still counts as success, but its message is sent along.
		bool failed = has_error && !write_applied;
		string message = has_error ? RedactSecrets(error->Message()) : string();
		auto elapsed = std::chrono::steady_clock::now() - entry.started_at;
		auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
		BrevoraApi(*entry.client).FinishQuery(entry.catalog_id, entry.query_id, !failed, duration, message);
	} catch (...) {
	}
}

} // namespace

void BrevoraQueryHistoryState::QueryBegin(ClientContext &context) {
	lock_guard<mutex> guard(lock);
	entries.clear();
	suppressed = false;
	write_applied = false;
	landed_message.clear();
	starts_pending = false;
	// The state outlives a statement. Left true, this flag would make AddEntry send starts at once
	// instead of waiting for the first task.
	execution_started = false;
}

void BrevoraQueryHistoryState::QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) {
	vector<BrevoraHistoryEntry> taken;
	bool was_suppressed;
	bool was_applied;
	string landed;
	try {
		lock_guard<mutex> guard(lock);
		// Moved out under the lock so that the requests below run without it.
		taken = std::move(entries);
		entries.clear();
		was_suppressed = suppressed;
		was_applied = write_applied;
		landed = std::move(landed_message);
		landed_message.clear();
		suppressed = false;
		write_applied = false;
		starts_pending = false;
		execution_started = false;
	} catch (...) {
		return;
	}
	// The error is the statement's own result: what the user reads, and the history's message.
	if (was_applied && !landed.empty() && error && error->HasError() && error->Type() == ExceptionType::INTERRUPT) {
		try {
			*error = ErrorData(ExceptionType::IO, landed);
		} catch (...) {
		}
	}
	// Tested only after the error was replaced: suppression drops the history, not the message
	// about the landed write.
	if (was_suppressed) {
		return;
	}
	try {
		for (auto &entry : taken) {
			// A statement can end before a task start sent its entry; the start goes out now,
			// since the finish needs its id.
			if (!entry.start_attempted) {
				StartHistoryEntry(entry);
			}
			FinishHistoryEntry(entry, error, was_applied);
		}
	} catch (...) {
	}
}

void BrevoraQueryHistoryState::OnTaskStart(ClientContext &context) {
	execution_started = true;
	bool expected = true;
	// Tasks may start concurrently; the exchange lets just one of them claim the pending starts.
	if (starts_pending.compare_exchange_strong(expected, false)) {
		try {
			SendPendingStarts();
		} catch (...) {
		}
	}
}

bool BrevoraQueryHistoryState::AddEntry(BrevoraHistoryEntry entry) {
	{
		lock_guard<mutex> guard(lock);
		for (auto &existing : entries) {
			// A second use of the same client in one statement adds nothing, so the server gets
			// one record.
			if (existing.client == entry.client) {
				return false;
			}
		}
		entries.push_back(std::move(entry));
		if (!execution_started) {
			starts_pending = true;
			return true;
		}
	}
	// The statement is already executing: no later task start is sure to come.
	SendPendingStarts();
	return true;
}

void BrevoraQueryHistoryState::Suppress() {
	lock_guard<mutex> guard(lock);
	suppressed = true;
}

void BrevoraQueryHistoryState::MarkWriteApplied(const string &landed) {
	lock_guard<mutex> guard(lock);
	write_applied = true;
	landed_message = landed;
}

void BrevoraQueryHistoryState::SendPendingStarts() {
	while (true) {
		BrevoraHistoryEntry copy;
		{
			lock_guard<mutex> guard(lock);
			if (suppressed) {
				return;
			}
			BrevoraHistoryEntry *next = nullptr;
			for (auto &entry : entries) {
				if (!entry.start_attempted) {
					next = &entry;
					break;
				}
			}
			if (!next) {
				return;
			}
			// Marked while the lock is held, so a concurrent caller picks another entry. The copy
			// also shares ownership of the attached database during the request.
			next->start_attempted = true;
			copy = *next;
		}
		StartHistoryEntry(copy);
		if (copy.query_id >= 0) {
			lock_guard<mutex> guard(lock);
			// Looked up again by client, because the list may have changed while the lock was free
			// and the earlier pointer may no longer be valid.
			for (auto &entry : entries) {
				if (entry.client == copy.client) {
					entry.query_id = copy.query_id;
					break;
				}
			}
		}
	}
}

bool IsHistorySkipped(const string &text) {
	auto words = SplitLeadingKeywords(text);
	if (words.first == "PREPARE" || words.first == "DESCRIBE" || words.first == "SHOW") {
		return true;
	}
	// EXPLAIN ANALYZE runs its statement, so it is recorded.
	return words.first == "EXPLAIN" && !IsExplainAnalyze(text);
}

void BeginQueryHistory(ClientContext &context, BrevoraCatalog &catalog) {
	try {
		if (!BrevoraSettings::EnableQueryHistory(context)) {
			return;
		}
		auto text = GetStatementText(context);
		if (text.empty() || IsHistorySkipped(text)) {
			return;
		}
		BrevoraHistoryEntry entry;
		entry.client = &catalog.GetClient();
		entry.attached_database = catalog.GetAttached().shared_from_this();
		entry.catalog_id = catalog.catalog_id;
		entry.text = std::move(text);
		// Taken before the start is sent, so the reported duration includes the wait for the first
		// task.
		entry.started_at = std::chrono::steady_clock::now();
		auto state = context.registered_state->GetOrCreate<BrevoraQueryHistoryState>(
		    BrevoraQueryHistoryState::STATE_KEY);
		state->AddEntry(std::move(entry));
	} catch (...) {
	}
}

void SuppressQueryHistory(ClientContext &context) {
	try {
		// Creates the state if needed, so the mark holds even when no entry has been added yet.
		auto state = context.registered_state->GetOrCreate<BrevoraQueryHistoryState>(
		    BrevoraQueryHistoryState::STATE_KEY);
		state->Suppress();
	} catch (...) {
	}
}

void MarkHistoryWriteApplied(ClientContext &context, const string &landed_message) {
	try {
		auto state = context.registered_state->GetOrCreate<BrevoraQueryHistoryState>(
		    BrevoraQueryHistoryState::STATE_KEY);
		state->MarkWriteApplied(landed_message);
	} catch (...) {
	}
}

} // namespace duckdb
