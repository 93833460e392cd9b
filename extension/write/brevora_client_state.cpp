/*
 * Keeps what one client context knows about its current statement: text, parameter values, chosen
 * view entries, views and snapshots read, and summaries. QueryBegin resets these, binding and
 * execution fill them in, and QueryEnd drops what must not outlive the statement. The free
 * functions at the end look the state up on a ClientContext and forward to it: the getters give an
 * empty answer when there is no state, while some of the recorders create one. Methods that touch
 * the fields take the mutex themselves, so none may be called with it already held.
 */
#include "write/brevora_client_state.hpp"

#include "write/brevora_rebind_request.hpp"

#include "duckdb/execution/physical_plan_generator.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/prepared_statement_data.hpp"

namespace duckdb {

void BrevoraClientState::QueryBegin(ClientContext &context) {
	// Fetched before locking, so the engine is not called while the mutex is held.
	auto text = context.GetCurrentQuery();
	lock_guard<mutex> guard(lock);
	statement_text = std::move(text);
	executed_statement_text.clear();
	planning_summary = BrevoraStatementSummary();
	write_statement_summary = BrevoraStatementSummary();
	statement_parameters.clear();
	// QueryEnd leaves this flag, the views read and the snapshots read in place, so they are
	// cleared here. The created_late flag is not reset: only TakeStatementSummary lowers it.
	reads_protected_relation = false;
	views_read.clear();
	statement_views.clear();
	snapshots_read.clear();
}

void BrevoraClientState::QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) {
	// The protected flag and the views read outlive the statement on purpose: the result cache
	// reads them right after a statement it ran on an internal connection has ended.
	lock_guard<mutex> guard(lock);
	// The snapshots read are kept as well, until the next QueryBegin.
	statement_text.clear();
	executed_statement_text.clear();
	statement_views.clear();
	planning_summary = BrevoraStatementSummary();
	write_statement_summary = BrevoraStatementSummary();
	statement_parameters.clear();
}

void BrevoraClientState::TransactionCommit(MetaTransaction &transaction, ClientContext &context) {
	// A choice lasts for one transaction at most; the next use of the view asks the server again.
	ClearStatementViews();
}

void BrevoraClientState::TransactionRollback(MetaTransaction &transaction, ClientContext &context) {
	ClearStatementViews();
}

// The engine hands the execution's values to no hook after the new bind, so they are taken
// here, when a bind with them is sure to follow. The engine's own decision is not echoed: it
// combines the answers of all states itself.
static RebindQueryInfo AnswerRebind(ClientContext &context, PreparedStatementData &prepared,
                                    const case_insensitive_map_t<BoundParameterData> *supplied,
                                    RebindQueryInfo current_rebind) {
	// Without a physical plan there is nothing to inspect, and the answer is not to rebind.
	bool asks = prepared.physical_plan && PlanAsksForRebind(context, prepared.physical_plan->Root());
	// Either wish is enough to capture the values. If this plan does not ask but current_rebind is
	// ATTEMPT_TO_REBIND, the values are taken and DO_NOT_REBIND is still returned.
	if (asks || current_rebind == RebindQueryInfo::ATTEMPT_TO_REBIND) {
		CaptureStatementParameters(context, supplied);
	}
	return asks ? RebindQueryInfo::ATTEMPT_TO_REBIND : RebindQueryInfo::DO_NOT_REBIND;
}

RebindQueryInfo BrevoraClientState::OnExecutePrepared(ClientContext &context, PreparedStatementCallbackInfo &info,
                                                      RebindQueryInfo current_rebind) {
	return AnswerRebind(context, info.prepared_statement, info.parameters.parameters.get(), current_rebind);
}

RebindQueryInfo BrevoraClientState::OnRebindPreparedStatement(ClientContext &context,
                                                              BindPreparedStatementCallbackInfo &info,
                                                              RebindQueryInfo current_rebind) {
	auto answer = AnswerRebind(context, info.prepared_statement, info.parameters.get(), current_rebind);
	// The current query is the EXECUTE text here; what the server must run is the prepared
	// statement itself.
	if (answer == RebindQueryInfo::ATTEMPT_TO_REBIND && info.prepared_statement.unbound_statement) {
		// Reached only when this state's own plan asks for the rebind. ToString writes the text
		// anew from the parsed statement, so spacing and letter case may differ from what was
		// typed.
		SetExecutedStatementText(info.prepared_statement.unbound_statement->ToString());
	}
	return answer;
}

string BrevoraClientState::GetStatementText() {
	lock_guard<mutex> guard(lock);
	return statement_text;
}

string BrevoraClientState::GetExecutedStatementText() {
	lock_guard<mutex> guard(lock);
	return executed_statement_text;
}

void BrevoraClientState::SetExecutedStatementText(string text) {
	lock_guard<mutex> guard(lock);
	executed_statement_text = std::move(text);
}

case_insensitive_map_t<Value> BrevoraClientState::GetStatementParameters() {
	lock_guard<mutex> guard(lock);
	return statement_parameters;
}

void BrevoraClientState::SetStatementParameters(case_insensitive_map_t<Value> parameters) {
	lock_guard<mutex> guard(lock);
	// The swap leaves the old map in the by-value argument, which is destroyed after the guard, so
	// the old values are freed outside the lock.
	std::swap(statement_parameters, parameters);
}

vector<BrevoraViewReference> BrevoraClientState::GetViewsRead() {
	lock_guard<mutex> guard(lock);
	return views_read;
}

// A view is identified by its three ids. When it is read again, the first reference stays, along
// with the SQL recorded in it.
void BrevoraClientState::RecordViewRead(const BrevoraViewReference &reference) {
	lock_guard<mutex> guard(lock);
	for (auto &existing : views_read) {
		if (existing.catalog_id == reference.catalog_id && existing.schema_id == reference.schema_id &&
		    existing.view_id == reference.view_id) {
			return;
		}
	}
	views_read.push_back(reference);
}

optional_ptr<CatalogEntry> BrevoraClientState::GetStatementView(Catalog &catalog, CatalogEntry &cached) {
	lock_guard<mutex> guard(lock);
	// The key is a pair of addresses, so an entry rebuilt under the same name is a different key.
	// Null means that no choice is stored and the caller has to resolve the view itself.
	auto entry = statement_views.find({&catalog, &cached});
	if (entry == statement_views.end()) {
		return nullptr;
	}
	return entry->second;
}

void BrevoraClientState::PutStatementView(Catalog &catalog, CatalogEntry &cached, CatalogEntry &chosen) {
	lock_guard<mutex> guard(lock);
	// Overwrites an earlier choice for the same pair. Only the address is kept, so the map does
	// not keep the chosen entry alive.
	statement_views[{&catalog, &cached}] = &chosen;
}

void BrevoraClientState::ClearStatementViews() {
	lock_guard<mutex> guard(lock);
	statement_views.clear();
}

void BrevoraClientState::MarkProtectedRelationRead() {
	lock_guard<mutex> guard(lock);
	reads_protected_relation = true;
}

bool BrevoraClientState::ReadsProtectedRelation() {
	lock_guard<mutex> guard(lock);
	return reads_protected_relation;
}

// Keeps one snapshot per table. Reads of 7, 7 and 9 leave 7, 7 and then -1; a later read of 7
// differs from -1 and stores -1 again, so the mark stays until QueryBegin.
void BrevoraClientState::RecordSnapshotRead(int64_t catalog_id, int64_t table_id, int64_t snapshot_id) {
	lock_guard<mutex> guard(lock);
	auto key = std::make_pair(catalog_id, table_id);
	auto known = snapshots_read.find(key);
	if (known == snapshots_read.end()) {
		snapshots_read[key] = snapshot_id;
	} else if (known->second != snapshot_id) {
		// Two reads saw two snapshots: no single one is what the statement read.
		known->second = -1;
	}
}

std::optional<int64_t> BrevoraClientState::GetSnapshotRead(int64_t catalog_id, int64_t table_id) {
	lock_guard<mutex> guard(lock);
	auto known = snapshots_read.find(std::make_pair(catalog_id, table_id));
	if (known == snapshots_read.end()) {
		// Callers must tell two cases apart: no value means that no read was recorded, while -1
		// means that reads disagreed.
		return std::nullopt;
	}
	return known->second;
}

void BrevoraClientState::MarkCreatedLate() {
	lock_guard<mutex> guard(lock);
	created_late = true;
}

void BrevoraClientState::StorePlanningSummary(BrevoraStatementSummary summary) {
	lock_guard<mutex> guard(lock);
	planning_summary = std::move(summary);
	// A view resolved after this point is checked with the server again, even within the same
	// statement.
	statement_views.clear();
}

void BrevoraClientState::StoreWriteStatementSummary(BrevoraStatementSummary summary) {
	lock_guard<mutex> guard(lock);
	write_statement_summary = std::move(summary);
}

BrevoraStatementSummary BrevoraClientState::GetWriteStatementSummary() {
	lock_guard<mutex> guard(lock);
	return write_statement_summary;
}

// Hands the planning summary over once: a second call in the same statement gets an empty one. The
// write summary is not touched.
BrevoraClientState::TakenSummary BrevoraClientState::TakeStatementSummary() {
	lock_guard<mutex> guard(lock);
	TakenSummary taken;
	taken.summary = std::move(planning_summary);
	// A moved-from summary has no dependable content, so it is replaced by a fresh one.
	planning_summary = BrevoraStatementSummary();
	// Copied rather than moved, because GetStatementText may still be asked for it during the
	// statement.
	taken.statement_text = statement_text;
	taken.created_late = created_late;
	// Lowered once reported, so only the first summary taken after a late creation carries the
	// flag.
	created_late = false;
	return taken;
}

// Never creates a state, so callers must handle null.
static shared_ptr<BrevoraClientState> FindClientState(ClientContext &context) {
	return context.registered_state->Get<BrevoraClientState>(BrevoraClientState::STATE_KEY);
}

void EnsureClientState(ClientContext &context) {
	// Does not raise created_late, unlike GetClientState, so a state first made here does not
	// count as made in the middle of a statement.
	context.registered_state->GetOrCreate<BrevoraClientState>(BrevoraClientState::STATE_KEY);
}

shared_ptr<BrevoraClientState> GetClientState(ClientContext &context) {
	auto state = FindClientState(context);
	if (state) {
		return state;
	}
	// Made in the middle of a statement: QueryBegin did not run, so the text is not this statement's.
	state = context.registered_state->GetOrCreate<BrevoraClientState>(BrevoraClientState::STATE_KEY);
	state->MarkCreatedLate();
	return state;
}

string GetStatementText(ClientContext &context) {
	auto state = FindClientState(context);
	// An empty string can mean that there is no state or that no statement is in progress.
	return state ? state->GetStatementText() : string();
}

string GetExecutedStatementText(ClientContext &context) {
	auto state = FindClientState(context);
	return state ? state->GetExecutedStatementText() : string();
}

case_insensitive_map_t<Value> GetStatementParameters(ClientContext &context) {
	auto state = FindClientState(context);
	return state ? state->GetStatementParameters() : case_insensitive_map_t<Value>();
}

vector<BrevoraViewReference> GetViewsRead(ClientContext &context) {
	auto state = FindClientState(context);
	return state ? state->GetViewsRead() : vector<BrevoraViewReference>();
}

bool ReadsProtectedRelation(ClientContext &context) {
	auto state = FindClientState(context);
	return state ? state->ReadsProtectedRelation() : false;
}

optional_ptr<CatalogEntry> GetStatementView(ClientContext &context, Catalog &catalog, CatalogEntry &cached) {
	auto state = FindClientState(context);
	return state ? state->GetStatementView(catalog, cached) : nullptr;
}

void RecordViewRead(ClientContext &context, const BrevoraViewReference &reference) {
	// Creates a missing state rather than lose the read, and that state is then marked as created
	// late.
	GetClientState(context)->RecordViewRead(reference);
}

void PutStatementView(ClientContext &context, Catalog &catalog, CatalogEntry &cached, CatalogEntry &chosen) {
	GetClientState(context)->PutStatementView(catalog, cached, chosen);
}

void MarkProtectedRelationRead(ClientContext &context) {
	GetClientState(context)->MarkProtectedRelationRead();
}

void RecordSnapshotRead(ClientContext &context, int64_t catalog_id, int64_t table_id, int64_t snapshot_id) {
	// Never made here: a state made in the middle of a statement would take the next statement's
	// text for another's.
	auto state = FindClientState(context);
	if (state) {
		state->RecordSnapshotRead(catalog_id, table_id, snapshot_id);
	}
}

std::optional<int64_t> GetSnapshotRead(ClientContext &context, int64_t catalog_id, int64_t table_id) {
	auto state = FindClientState(context);
	// Gives the same answer for a missing state as for a table with no recorded read.
	return state ? state->GetSnapshotRead(catalog_id, table_id) : std::nullopt;
}

void CaptureStatementParameters(ClientContext &context,
                                const case_insensitive_map_t<BoundParameterData> *supplied) {
	auto existing = FindClientState(context);
	if (existing) {
		// Done before the values are looked at, so a rebind without parameters also resolves its
		// views afresh. A missing state has no choices to clear, so none is made for this.
		existing->ClearStatementViews();
	}
	if (!supplied || supplied->empty()) {
		// Nothing to store, so no state is created and any values already held stay as they are.
		return;
	}
	auto state = GetClientState(context);
	case_insensitive_map_t<Value> parameters;
	for (auto &entry : *supplied) {
		// emplace keeps the first value of names that differ only in case
		parameters.emplace(entry.first, entry.second.GetValue());
	}
	state->SetStatementParameters(std::move(parameters));
}

} // namespace duckdb
