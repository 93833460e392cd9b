#include "cache/brevora_cached_function.hpp"

#include "attach/brevora_storage_extension.hpp"
#include "cache/brevora_cache_account.hpp"
#include "cache/brevora_cache_entries.hpp"
#include "cache/brevora_cache_gate.hpp"
#include "cache/brevora_cache_key.hpp"
#include "cache/store/brevora_cache_store.hpp"
#include "cache/brevora_cache_tags.hpp"
#include "cache/brevora_cache_text.hpp"
#include "cache/brevora_cached_run.hpp"
#include "cache/brevora_result_cache.hpp"
#include "cache/gate/brevora_cached_refusal.hpp"
#include "client/brevora_statement_text.hpp"
#include "catalog/brevora_catalog.hpp"
#include "duckdb/main/config.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/extension/extension_loader.hpp"
#include "duckdb/main/query_result.hpp"
#include "duckdb/parser/parser.hpp"
#include "duckdb/parser/tableref/subqueryref.hpp"
#include "duckdb/transaction/meta_transaction.hpp"
#include "duckdb/planner/binder.hpp"
#include "params/brevora_query_parameters.hpp"
#include "params/brevora_sql_text.hpp"

namespace duckdb {

namespace {

const idx_t MAX_PREPARE_FAILURES = 3;

struct BrevoraCachedBindData : public TableFunctionData {
	string statement;
	//! The read of the stored result when the cache answers; empty means `statement` runs.
	string cached_query;
	vector<LogicalType> result_types;
	string ca_bundle;
	//! The store that `cached_query` reads, and the key of its entry.
	shared_ptr<BrevoraCacheStore> store;
	string key;
	//! The entry alone is above the size limit: it is dropped once this call has read it.
	bool drop_after_read = false;

	void AnswerFromCache(shared_ptr<BrevoraCacheStore> store_p, const string &key_p, bool drop_after_read_p = false) {
		store = std::move(store_p);
		key = key_p;
		cached_query = CacheHitQuery(*store, key);
		drop_after_read = drop_after_read_p;
	}
	void RunStatement() {
		cached_query.clear();
		store = nullptr;
		key.clear();
		drop_after_read = false;
	}
};

struct CachedResultUse {
	bool used = false;
	shared_ptr<const BrevoraResultCacheOwner> owner;
};

bool HasRebindMark(const ErrorData &error) {
	return error.ExtraInfo().count("brevora_rebind") > 0;
}

string CommonCaBundle(ClientContext &context) {
	string common;
	bool first = true;
	for (auto &catalog : GetAttachedBrevoraCatalogs(context)) {
		auto &path = catalog.get().GetClient().ca_bundle;
		if (first) {
			common = path;
			first = false;
		} else if (path != common) {
			return string();
		}
	}
	return common;
}

CachedResultUse LookupOrStoreCachedResult(ClientContext &context, BrevoraResultCache &cache,
                                          const string &statement, BrevoraCachedBindData &bind_data) {
	CachedResultUse use;
	auto account = ResolveCacheAccount(cache, context);
	if (!account) {
		return use;
	}
	use.owner = account->owner;
	// Past this point any failure only means the statement runs uncached.
	try {
		auto &first_catalog = account->catalogs[0].get();
		string application;
		Value value;
		if (context.TryGetCurrentSetting("brevora_cache_application", value) && !value.IsNull()) {
			application = value.ToString();
		}
		auto reads = PlanStatementReads(context, *account, statement);
		auto handle = OpenResultCacheDatabase(cache, context, account->owner, application);
		if (!handle) {
			return use;
		}
		auto &store = *handle->store;
		auto key = ComputeCacheKey(context, statement);
		vector<CacheTag> tags;
		if (ReadCacheTags(store, key, tags)) {
			bool drop = false;
			bool valid = ValidateCacheTags(context, first_catalog, tags, drop);
			// An entry answers only a statement that may be cached and whose names still bind to
			// the tables it was stored with: one replaced under its name makes it stale whatever
			// the snapshots say.
			if (valid && reads.cacheable && TagsMatchReads(tags, reads)) {
				if (!account->CredentialsUnchanged()) {
					use.owner = nullptr;
					return use;
				}
				TouchCachedResult(store, key);
				bind_data.AnswerFromCache(handle->store, key);
				use.used = true;
				return use;
			}
			if (drop) {
				DropCachedResult(store, key);
			}
		}
		if (!reads.cacheable) {
			return use;
		}
		vector<CacheTag> new_tags;
		if (!CollectStatementTags(context, reads, new_tags)) {
			return use;
		}
		bool oversized = false;
		if (StoreCachedResult(cache, context, *account, store, key, statement, new_tags,
		                      first_catalog.GetClient().ca_bundle, oversized)) {
			bind_data.AnswerFromCache(handle->store, key, oversized);
			use.used = true;
			return use;
		}
		use.owner = nullptr;
		return use;
	} catch (...) {
		bind_data.RunStatement();
		use.used = false;
		return use;
	}
}

bool ConsultResultCache(ClientContext &context, const string &statement, const string &raw_text,
                        BrevoraCachedBindData &bind_data) {
	auto &cache = GetResultCache(context);
	if (!ResultCacheEnabled(context)) {
		DetachCacheDatabases(cache, context, nullptr);
		return false;
	}
	if (!IsCacheableStatement(context, raw_text)) {
		return false;
	}
	CachedResultUse use;
	try {
		use = LookupOrStoreCachedResult(context, cache, statement, bind_data);
	} catch (...) {
		DetachCacheDatabases(cache, context, nullptr);
		throw;
	}
	DetachCacheDatabases(cache, context, use.owner.get());
	return use.used;
}

// Inside a transaction that has changed something, the statement may read what only that
// transaction sees (a view it created), which no connection of the cache can see: such a
// statement is bound right here as a subquery of the caller's, in the caller's transaction,
// and is never cached.
unique_ptr<TableRef> BrevoraCachedBindReplace(ClientContext &context, TableFunctionBindInput &input) {
	if (input.inputs.empty() || input.inputs[0].IsNull()) {
		return nullptr;
	}
	auto &transaction = context.transaction;
	if (!transaction.HasActiveTransaction() || transaction.IsAutoCommit()) {
		return nullptr;
	}
	auto raw_text = input.inputs[0].ToString();
	if (!MetaTransaction::Get(context).ModifiedDatabase() && !MentionsTemporaryObject(context, raw_text)) {
		return nullptr;
	}
	vector<Value> parameters(input.inputs.begin() + 1, input.inputs.end());
	string statement;
	try {
		statement = StripStatementTail(InlineQueryParameters(raw_text, parameters));
	} catch (InvalidInputException &error) {
		throw InvalidInputException("brevora_cached: %s", ErrorData(error).RawMessage());
	}
	Parser parser(context.GetParserOptions());
	try {
		parser.ParseQuery(statement);
	} catch (std::exception &ex) {
		throw InvalidInputException("brevora_cached: %s", ErrorData(ex).RawMessage());
	}
	if (parser.statements.size() != 1 || parser.statements[0]->type != StatementType::SELECT_STATEMENT) {
		// Anything but one query takes the ordinary road and its errors.
		return nullptr;
	}
	return make_uniq<SubqueryRef>(unique_ptr_cast<SQLStatement, SelectStatement>(std::move(parser.statements[0])));
}

unique_ptr<FunctionData> BrevoraCachedBind(ClientContext &context, TableFunctionBindInput &input,
                                           vector<LogicalType> &return_types, vector<string> &names) {
	if (input.inputs.empty() || input.inputs[0].IsNull()) {
		throw InvalidInputException("brevora_cached requires a SQL string argument");
	}
	auto raw_text = input.inputs[0].ToString();
	vector<Value> parameters(input.inputs.begin() + 1, input.inputs.end());
	auto bind_data = make_uniq<BrevoraCachedBindData>();
	try {
		// A typed ";" or comment at the end is no part of the statement that runs or is keyed.
		bind_data->statement = StripStatementTail(InlineQueryParameters(raw_text, parameters));
	} catch (InvalidInputException &error) {
		throw InvalidInputException("brevora_cached: %s", ErrorData(error).RawMessage());
	}
	auto refusal = RefuseCachedStatement(bind_data->statement, context.GetParserOptions(), DBConfig::GetConfig(context));
	if (!refusal.empty()) {
		throw InvalidInputException(refusal);
	}
	if (input.binder) {
		input.binder->SetAlwaysRequireRebind();
	}
	bind_data->ca_bundle = CommonCaBundle(context);
	ConsultResultCache(context, bind_data->statement, raw_text, *bind_data);

	idx_t failures = 0;
	while (true) {
		bool cached = !bind_data->cached_query.empty();
		auto connection = cached ? bind_data->store->Connect() : OpenMirrorConnection(context);
		auto prepared = connection->Prepare(cached ? bind_data->cached_query : bind_data->statement);
		if (!prepared->HasError()) {
			return_types = prepared->GetTypes();
			// Both roads name repeated columns as the engine names a subquery's.
			names = UniqueColumnNames(prepared->GetNames());
			bind_data->result_types = return_types;
			return std::move(bind_data);
		}
		failures++;
		if (cached) {
			bind_data->store->NoteFailure(prepared->error);
			bind_data->RunStatement();
		} else if (failures >= MAX_PREPARE_FAILURES || !HasRebindMark(prepared->error)) {
			throw InvalidInputException("brevora_cached: %s", prepared->error.RawMessage());
		} else {
			prepared.reset();
			ConsultResultCache(context, bind_data->statement, raw_text, *bind_data);
		}
	}
}

struct BrevoraCachedGlobalState : public GlobalTableFunctionState {
	explicit BrevoraCachedGlobalState(ClientContext &context) : run(BrevoraCachedRun::Start(context)) {
	}
	~BrevoraCachedGlobalState() override {
		run->Close();
	}

	shared_ptr<BrevoraCachedRun> run;
	unique_ptr<Connection> &connection = run->connection;
	unique_ptr<QueryResult> &result = run->result;
	unique_ptr<DataChunk> current_chunk;
	unique_ptr<DataChunk> first_chunk;
	bool first_pending = false;
	bool finished = false;
	string error;
	//! Set while the rows come from the store (the entry to drop when its read fails).
	shared_ptr<BrevoraCacheStore> store;
	string key;

	bool StartQuery(const string &text) {
		for (idx_t attempt = 0; attempt < 2; attempt++) {
			result = connection->SendQuery(text);
			if (!result->HasError()) {
				first_chunk = result->Fetch();
				if (!result->HasError()) {
					first_pending = true;
					return true;
				}
			}
			error = result->GetError();
			if (attempt > 0 || !HasRebindMark(result->GetErrorObject())) {
				return false;
			}
		}
		return false;
	}

	// The stored entry cannot be read (a damaged file): it is dropped, so the next call runs
	// the statement instead of meeting the damage again.
	void DropUnreadableEntry() {
		store->NoteFailure(result->GetErrorObject());
		if (store->Usable()) {
			DropCachedResult(*store, key);
		}
	}
};

unique_ptr<GlobalTableFunctionState> BrevoraCachedInitGlobal(ClientContext &context, TableFunctionInitInput &input) {
	auto &bind_data = input.bind_data->Cast<BrevoraCachedBindData>();
	auto state = make_uniq<BrevoraCachedGlobalState>(context);
	bool cached = !bind_data.cached_query.empty();
	if (cached) {
		state->connection = bind_data.store->Connect();
		state->store = bind_data.store;
		state->key = bind_data.key;
		if (state->StartQuery(bind_data.cached_query)) {
			if (bind_data.drop_after_read) {
				auto store = bind_data.store;
				auto key = bind_data.key;
				state->run->AfterClose([store, key]() { DropCachedResult(*store, key); });
			}
			return std::move(state);
		}
		// Nothing went out yet: the statement answers instead.
		state->DropUnreadableEntry();
		state->store = nullptr;
	}
	auto cached_error = state->error;
	state->connection = OpenMirrorConnection(context);
	ApplyCaBundle(GetResultCache(context), *state->connection, bind_data.ca_bundle);
	if (!state->StartQuery(bind_data.statement)) {
		throw IOException("brevora_cached: %s", state->error);
	}
	if (cached && state->result->types != bind_data.result_types) {
		throw IOException("brevora_cached: %s", cached_error);
	}
	return std::move(state);
}

void BrevoraCachedScan(ClientContext &context, TableFunctionInput &data, DataChunk &output) {
	auto &state = data.global_state->Cast<BrevoraCachedGlobalState>();
	if (state.finished) {
		return;
	}
	unique_ptr<DataChunk> chunk;
	if (state.first_pending) {
		state.first_pending = false;
		chunk = std::move(state.first_chunk);
	} else {
		chunk = state.result->Fetch();
		if (state.result->HasError()) {
			if (state.store) {
				state.DropUnreadableEntry();
				throw IOException("brevora_cached: the result cache could not read the stored result after rows were "
				                  "returned (%s); its entry was dropped, so the next call runs the statement",
				                  state.result->GetError());
			}
			throw IOException("brevora_cached: %s", state.result->GetError());
		}
	}
	if (!chunk || chunk->size() == 0) {
		state.finished = true;
		return;
	}
	state.current_chunk = std::move(chunk);
	output.Reference(*state.current_chunk);
}

} // namespace

void RegisterBrevoraCachedFunction(ExtensionLoader &loader) {
	TableFunction function("brevora_cached", {LogicalType::VARCHAR}, BrevoraCachedScan, BrevoraCachedBind,
	                       BrevoraCachedInitGlobal);
	function.varargs = LogicalType::ANY;
	function.bind_replace = BrevoraCachedBindReplace;
	loader.RegisterFunction(function);
}

} // namespace duckdb
