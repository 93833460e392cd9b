//===----------------------------------------------------------------------===//
// BrevoraClientState: what the extension must know about the statement a connection is running
// that the engine does not hand to the code deciding it (statement text, bound parameters, views
// read, protected reads, views already revalidated in this binding pass).
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/main/client_context_state.hpp"
#include "duckdb/planner/expression/bound_parameter_data.hpp"
#include "write/brevora_statement_summary.hpp"

#include <map>
#include <optional>

namespace duckdb {

class Catalog;
class CatalogEntry;

struct BrevoraViewReference {
	int64_t catalog_id = 0;
	int64_t schema_id = 0;
	int64_t view_id = 0;
	string sql;
};

class BrevoraClientState : public ClientContextState {
public:
	static constexpr const char *STATE_KEY = "brevora_client_state";

	~BrevoraClientState() override = default;

	void QueryBegin(ClientContext &context) override;
	void QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) override;
	void TransactionCommit(MetaTransaction &transaction, ClientContext &context) override;
	void TransactionRollback(MetaTransaction &transaction, ClientContext &context) override;
	RebindQueryInfo OnExecutePrepared(ClientContext &context, PreparedStatementCallbackInfo &info,
	                                  RebindQueryInfo current_rebind) override;
	//! The engine binds EXECUTE statements run as SQL through this hook instead of the one above.
	RebindQueryInfo OnRebindPreparedStatement(ClientContext &context, BindPreparedStatementCallbackInfo &info,
	                                          RebindQueryInfo current_rebind) override;

	string GetStatementText();
	//! The text of the prepared statement a SQL EXECUTE runs; empty for any other statement.
	string GetExecutedStatementText();
	void SetExecutedStatementText(string text);
	case_insensitive_map_t<Value> GetStatementParameters();
	void SetStatementParameters(case_insensitive_map_t<Value> parameters);
	vector<BrevoraViewReference> GetViewsRead();
	void RecordViewRead(const BrevoraViewReference &reference);
	optional_ptr<CatalogEntry> GetStatementView(Catalog &catalog, CatalogEntry &cached);
	void PutStatementView(Catalog &catalog, CatalogEntry &cached, CatalogEntry &chosen);
	void ClearStatementViews();
	void MarkProtectedRelationRead();
	bool ReadsProtectedRelation();
	//! A scan of this statement read the table at `snapshot_id`.
	void RecordSnapshotRead(int64_t catalog_id, int64_t table_id, int64_t snapshot_id);
	//! The snapshot this statement read the table at: -1 when it read two, nothing when it read none.
	std::optional<int64_t> GetSnapshotRead(int64_t catalog_id, int64_t table_id);
	void MarkCreatedLate();
	//! Stored by the planner's first look at a statement; also ends the binding pass's view map.
	void StorePlanningSummary(BrevoraStatementSummary summary);
	//! Stored for a DELETE, UPDATE or MERGE INTO, read while the catalog plans it.
	void StoreWriteStatementSummary(BrevoraStatementSummary summary);
	BrevoraStatementSummary GetWriteStatementSummary();

	struct TakenSummary {
		BrevoraStatementSummary summary;
		string statement_text;
		//! The state appeared in the middle of a statement, so the text is not this statement's.
		bool created_late = false;
	};
	//! Moves the planning summary out, with a copy of the text; reads and clears the created-late flag.
	TakenSummary TakeStatementSummary();

private:
	mutex lock;
	string statement_text;
	string executed_statement_text;
	bool reads_protected_relation = false;
	vector<BrevoraViewReference> views_read;
	std::map<std::pair<int64_t, int64_t>, int64_t> snapshots_read;
	std::map<std::pair<const Catalog *, const CatalogEntry *>, CatalogEntry *> statement_views;
	BrevoraStatementSummary planning_summary;
	BrevoraStatementSummary write_statement_summary;
	case_insensitive_map_t<Value> statement_parameters;
	bool created_late = false;
};

//! Gets or creates the connection's state; a state made here is not marked created late.
void EnsureClientState(ClientContext &context);
//! Gets the state, creating it marked created late when the connection has none.
shared_ptr<BrevoraClientState> GetClientState(ClientContext &context);
//! The accessors that only read never create the state.
string GetStatementText(ClientContext &context);
string GetExecutedStatementText(ClientContext &context);
case_insensitive_map_t<Value> GetStatementParameters(ClientContext &context);
vector<BrevoraViewReference> GetViewsRead(ClientContext &context);
bool ReadsProtectedRelation(ClientContext &context);
optional_ptr<CatalogEntry> GetStatementView(ClientContext &context, Catalog &catalog, CatalogEntry &cached);
void RecordViewRead(ClientContext &context, const BrevoraViewReference &reference);
void PutStatementView(ClientContext &context, Catalog &catalog, CatalogEntry &cached, CatalogEntry &chosen);
void MarkProtectedRelationRead(ClientContext &context);
//! Kept only by a connection that has its state already.
void RecordSnapshotRead(ClientContext &context, int64_t catalog_id, int64_t table_id, int64_t snapshot_id);
std::optional<int64_t> GetSnapshotRead(ClientContext &context, int64_t catalog_id, int64_t table_id);
//! Copies the values a statement is about to be bound with into the state and ends the view
//! map's binding pass. With no values supplied the parameters stay as they are.
void CaptureStatementParameters(ClientContext &context,
                                const case_insensitive_map_t<BoundParameterData> *supplied);

} // namespace duckdb
