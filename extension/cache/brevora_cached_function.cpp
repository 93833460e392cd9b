#include "cache/brevora_cached_function.hpp"

#include "attach/brevora_storage_extension.hpp"
#include "cache/brevora_cache_account.hpp"
#include "cache/brevora_cache_entries.hpp"
#include "cache/brevora_cache_gate.hpp"
#include "cache/brevora_cache_key.hpp"
#include "cache/brevora_cache_tags.hpp"
#include "cache/brevora_result_cache.hpp"
#include "catalog/brevora_catalog.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/extension/extension_loader.hpp"
#include "duckdb/main/query_result.hpp"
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
		auto handle = OpenResultCacheDatabase(cache, context, account->owner, application);
		if (!handle) {
			return use;
		}
		auto key = ComputeCacheKey(context, statement);
		auto hit_query = "SELECT * FROM " + QuoteIdentifier(handle->alias) + "." +
		                 QuoteIdentifier(CacheResultTable(key));
		vector<CacheTag> tags;
		if (ReadCacheTags(context, handle->alias, key, tags)) {
			bool drop = false;
			if (ValidateCacheTags(context, first_catalog, tags, drop)) {
				if (!account->CredentialsUnchanged()) {
					use.owner = nullptr;
					return use;
				}
				TouchCachedResult(context, handle->alias, key);
				bind_data.cached_query = hit_query;
				use.used = true;
				return use;
			}
			if (drop) {
				DropCachedResult(context, handle->alias, key);
			}
		}
		vector<CacheTag> new_tags;
		if (!CollectStatementTags(context, *account, statement, new_tags)) {
			return use;
		}
		if (StoreCachedResult(cache, context, *account, handle->alias, key, statement, new_tags,
		                      first_catalog.GetClient().ca_bundle)) {
			bind_data.cached_query = hit_query;
			use.used = true;
			return use;
		}
		use.owner = nullptr;
		return use;
	} catch (...) {
		bind_data.cached_query.clear();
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

unique_ptr<FunctionData> BrevoraCachedBind(ClientContext &context, TableFunctionBindInput &input,
                                           vector<LogicalType> &return_types, vector<string> &names) {
	if (input.inputs.empty() || input.inputs[0].IsNull()) {
		throw InvalidInputException("brevora_cached requires a SQL string argument");
	}
	auto raw_text = input.inputs[0].ToString();
	vector<Value> parameters(input.inputs.begin() + 1, input.inputs.end());
	auto bind_data = make_uniq<BrevoraCachedBindData>();
	try {
		bind_data->statement = InlineQueryParameters(raw_text, parameters);
	} catch (InvalidInputException &error) {
		throw InvalidInputException("brevora_cached: %s", ErrorData(error).RawMessage());
	}
	if (input.binder) {
		input.binder->SetAlwaysRequireRebind();
	}
	bind_data->ca_bundle = CommonCaBundle(context);
	ConsultResultCache(context, bind_data->statement, raw_text, *bind_data);

	auto connection = OpenMirrorConnection(context);
	idx_t failures = 0;
	while (true) {
		bool cached = !bind_data->cached_query.empty();
		auto prepared = connection->Prepare(cached ? bind_data->cached_query : bind_data->statement);
		if (!prepared->HasError()) {
			return_types = prepared->GetTypes();
			names = prepared->GetNames();
			bind_data->result_types = return_types;
			return std::move(bind_data);
		}
		failures++;
		if (cached) {
			bind_data->cached_query.clear();
		} else if (failures >= MAX_PREPARE_FAILURES || !HasRebindMark(prepared->error)) {
			throw InvalidInputException("brevora_cached: %s", prepared->error.RawMessage());
		} else {
			prepared.reset();
			ConsultResultCache(context, bind_data->statement, raw_text, *bind_data);
		}
		prepared.reset();
		connection = OpenMirrorConnection(context);
	}
}

struct BrevoraCachedGlobalState : public GlobalTableFunctionState {
	unique_ptr<Connection> connection;
	unique_ptr<QueryResult> result;
	unique_ptr<DataChunk> current_chunk;
	unique_ptr<DataChunk> first_chunk;
	bool first_pending = false;
	bool finished = false;
	string error;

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
};

unique_ptr<GlobalTableFunctionState> BrevoraCachedInitGlobal(ClientContext &context, TableFunctionInitInput &input) {
	auto &bind_data = input.bind_data->Cast<BrevoraCachedBindData>();
	auto state = make_uniq<BrevoraCachedGlobalState>();
	state->connection = OpenMirrorConnection(context);
	ApplyCaBundle(GetResultCache(context), *state->connection, bind_data.ca_bundle);
	bool cached = !bind_data.cached_query.empty();
	if (state->StartQuery(cached ? bind_data.cached_query : bind_data.statement)) {
		return std::move(state);
	}
	if (!cached) {
		throw IOException("brevora_cached: %s", state->error);
	}
	auto cached_error = state->error;
	if (!state->StartQuery(bind_data.statement)) {
		throw IOException("brevora_cached: %s", state->error);
	}
	if (state->result->types != bind_data.result_types) {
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
	loader.RegisterFunction(function);
}

} // namespace duckdb
