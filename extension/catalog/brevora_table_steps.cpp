#include "catalog/brevora_table_steps.hpp"

#include "client/brevora_api.hpp"
#include "client/brevora_redaction.hpp"
#include "client/brevora_server_errors.hpp"
#include "history/brevora_query_history.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/main/client_context.hpp"

namespace duckdb {

bool MayHaveApplied(const std::exception &error) {
	return ErrorData(error).RawMessage().find(BrevoraServerErrors::MAY_HAVE_APPLIED) != string::npos;
}

string ErrorText(const std::exception &error) {
	return RedactSecrets(ErrorData(error).RawMessage());
}

void ThrowUnsureStep(const string &message, const string &what_to_check) {
	// A request error that says it already gets the note once, followed by what to check.
	string note = string("; ") + BrevoraServerErrors::MAY_HAVE_APPLIED;
	auto text = message;
	auto at = text.find(note);
	if (at != string::npos) {
		text.erase(at, note.size());
	}
	throw IOException(text + note + ": " + what_to_check);
}

void WriteLanded(ClientContext &context, const string &message) {
	MarkHistoryWriteApplied(context, message);
	if (context.interrupted) {
		throw IOException(message);
	}
}

void StopIfInterrupted(ClientContext &context) {
	if (context.interrupted) {
		throw InterruptException();
	}
}

std::optional<vector<BrevoraTableInfo>> LookAtTables(BrevoraApi &api, int64_t catalog_id, int64_t schema_id) {
	try {
		return api.ListTables(catalog_id, schema_id);
	} catch (std::exception &) {
		// The look was only a chance to settle the question; without it the step stays unknown.
		return std::nullopt;
	}
}

const BrevoraTableInfo *FindTableNamed(const vector<BrevoraTableInfo> &tables, const string &name) {
	for (auto &table : tables) {
		if (table.name == name) {
			return &table;
		}
	}
	return nullptr;
}

const BrevoraTableInfo *FindTableWithId(const vector<BrevoraTableInfo> &tables, int64_t id) {
	for (auto &table : tables) {
		if (table.id == id) {
			return &table;
		}
	}
	return nullptr;
}

BrevoraDropResult DropServerTable(BrevoraApi &api, int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	BrevoraDropResult result;
	try {
		result.outcome = api.DropTable(catalog_id, schema_id, table_id) ? BrevoraDropOutcome::DROPPED
		                                                                : BrevoraDropOutcome::NOT_FOUND;
		return result;
	} catch (std::exception &error) {
		if (!MayHaveApplied(error)) {
			throw;
		}
		result.error = ErrorText(error);
	}
	try {
		// Gone either way: by the first DELETE, which the server applied, or by this one.
		api.DropTable(catalog_id, schema_id, table_id);
		result.outcome = BrevoraDropOutcome::DROPPED;
	} catch (std::exception &) {
		result.outcome = BrevoraDropOutcome::UNSURE;
	}
	return result;
}

} // namespace duckdb
