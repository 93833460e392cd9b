/*
 * Keeps cached results in a store as a result table, a meta row and tag rows under one key.
 * Storing runs the statement on a mirror connection, copies its chunks into the store inside an
 * open transaction, and lets CommitCacheEntry write the rows and commit; eviction follows the
 * commit. For a lookup, ReadCacheTags fetches the dependencies and ValidateCacheTags compares them
 * with the server's present state. The meta row decides whether an entry exists, and its last
 * access time decides how soon eviction takes it.
 */
#include "cache/brevora_cache_entries.hpp"

#include "cache/brevora_cache_account.hpp"
#include "cache/brevora_cache_key.hpp"
#include "cache/store/brevora_cache_store.hpp"
#include "cache/brevora_cache_text.hpp"
#include "cache/brevora_result_cache.hpp"
#include "cache/brevora_snapshot_fetch.hpp"
#include "catalog/brevora_catalog.hpp"
#include "duckdb/catalog/catalog.hpp"
#include "duckdb/main/appender.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/parser/parsed_data/create_table_info.hpp"
#include "duckdb/transaction/meta_transaction.hpp"
#include "params/brevora_sql_text.hpp"
#include "write/brevora_client_state.hpp"

#include <chrono>

namespace duckdb {

namespace {

// The size of an entry is estimated from its row count alone: 1000 rows count as 128000 bytes,
// however wide they are.
const int64_t BYTES_PER_ROW = 128;
const int64_t DEFAULT_MAX_BYTES = 5368709120LL;

string Table(BrevoraCacheStore &store, const string &table) {
	return QuoteIdentifier(store.alias) + "." + QuoteIdentifier(table);
}

void RunOrThrow(BrevoraCacheStore &store, Connection &connection, const string &sql, const char *what) {
	auto result = connection.Query(sql);
	if (result->HasError()) {
		store.NoteFailure(result->GetErrorObject());
		throw IOException("Brevora query cache: %s failed: %s", what, result->GetError());
	}
}

int64_t MaxBytesSetting(ClientContext &context) {
	Value value;
	// A limit of 0 or less is passed on as it is, since eviction reads it as switched off.
	if (context.TryGetCurrentSetting("brevora_cache_max_bytes", value) && !value.IsNull()) {
		return BigIntValue::Get(value.DefaultCastAs(LogicalType::BIGINT));
	}
	return DEFAULT_MAX_BYTES;
}

// The result table with the statement's own column types, built from the types themselves so
// that no type has to survive a round trip through SQL text.
void CreateResultTable(BrevoraCacheStore &store, Connection &connection, const string &table,
                       const vector<string> &names, const vector<LogicalType> &types) {
	auto info = make_uniq<CreateTableInfo>(store.alias, DEFAULT_SCHEMA, table);
	// A key stored again replaces its table inside the open transaction, so a rollback brings the
	// earlier table back.
	info->on_conflict = OnCreateConflict::REPLACE_ON_CONFLICT;
	for (idx_t i = 0; i < names.size(); i++) {
		info->columns.AddColumn(ColumnDefinition(names[i], types[i]));
	}
	auto &context = *connection.context;
	context.RunFunctionInTransaction([&]() {
		auto &catalog = Catalog::GetCatalog(context, store.alias);
		// Created through the catalog, not a statement: the transaction learns here what it writes.
		MetaTransaction::Get(context).ModifyDatabase(catalog.GetAttached());
		catalog.CreateTable(context, std::move(info));
	});
}

} // namespace

string CacheResultTable(const string &key) {
	return "r_" + key;
}

string CacheHitQuery(BrevoraCacheStore &store, const string &key) {
	return "SELECT * FROM " + Table(store, CacheResultTable(key));
}

int64_t CacheNowSeconds() {
	// Whole seconds mean that two entries can share an access time; eviction then goes by key.
	return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
	    .count();
}

// Expects the caller to have begun the transaction on this connection. Old rows are deleted before
// the new ones go in, so the key keeps one meta row and no tag of the earlier result.
void CommitCacheEntry(BrevoraCacheStore &store, Connection &connection, const string &key, int64_t now,
                      int64_t est_bytes, const vector<CacheTag> &tags) {
	auto literal = SqlStringLiteral(key);
	try {
		RunOrThrow(store, connection, "DELETE FROM " + Table(store, "__qc_tags") + " WHERE key = " + literal,
		           "tag delete");
		RunOrThrow(store, connection, "DELETE FROM " + Table(store, "__qc_meta") + " WHERE key = " + literal,
		           "meta delete");
		RunOrThrow(store, connection,
		           "INSERT INTO " + Table(store, "__qc_meta") + " VALUES (" + literal + ", " + std::to_string(now) +
		               ", " + std::to_string(now) + ", " + std::to_string(est_bytes) + ")",
		           "meta insert");
		for (auto &tag : tags) {
			RunOrThrow(store, connection,
			           "INSERT INTO " + Table(store, "__qc_tags") + " VALUES (" + literal + ", " +
			               std::to_string(tag.catalog_id) + ", " + std::to_string(tag.schema_id) + ", " +
			               std::to_string(tag.table_id) + ", " + std::to_string(tag.snapshot_id) + ")",
			           "tag insert");
		}
		RunOrThrow(store, connection, "COMMIT", "entry commit");
	} catch (...) {
		// A failed COMMIT may already have ended the transaction, so ROLLBACK is sent only while
		// one is active.
		if (connection.HasActiveTransaction()) {
			store.Run(connection, "ROLLBACK");
		}
		throw;
	}
}

// An entry with a meta row but no tags gives true and an empty list, which ValidateCacheTags then
// refuses.
bool ReadCacheTags(BrevoraCacheStore &store, const string &key, vector<CacheTag> &tags) {
	auto connection = store.Connect();
	auto literal = SqlStringLiteral(key);
	auto meta = connection->Query("SELECT 1 FROM " + Table(store, "__qc_meta") + " WHERE key = " + literal);
	if (meta->HasError()) {
		store.NoteFailure(meta->GetErrorObject());
		return false;
	}
	if (meta->RowCount() == 0) {
		return false;
	}
	auto rows = connection->Query("SELECT catalog_id, schema_id, table_id, snapshot_id FROM " +
	                              Table(store, "__qc_tags") + " WHERE key = " + literal);
	if (rows->HasError()) {
		store.NoteFailure(rows->GetErrorObject());
		return false;
	}
	// Cleared only after both queries succeeded, so a failed query leaves the caller's list as it
	// was.
	tags.clear();
	for (idx_t row = 0; row < rows->RowCount(); row++) {
		CacheTag tag;
		tag.catalog_id = rows->GetValue(0, row).GetValue<int64_t>();
		tag.schema_id = rows->GetValue(1, row).GetValue<int64_t>();
		tag.table_id = rows->GetValue(2, row).GetValue<int64_t>();
		tag.snapshot_id = rows->GetValue(3, row).GetValue<int64_t>();
		tags.push_back(tag);
	}
	return true;
}

bool ValidateCacheTags(ClientContext &context, BrevoraCatalog &catalog, const vector<CacheTag> &tags, bool &drop) {
	drop = false;
	if (tags.empty()) {
		return false;
	}
	// A mismatch makes the result false but does not end the loop, because a later tag may still
	// ask for the drop. With tags at snapshots 10 and 11 and current ones 12 and 11, the answer is
	// false and drop stays false.
	bool valid = true;
	for (auto &tag : tags) {
		if (tag.snapshot_id < 0) {
			try {
				auto answer = catalog.GetApi().GetView(tag.catalog_id, tag.schema_id, tag.table_id, string());
				if (answer.not_found || answer.protected_by_policy) {
					drop = true;
					return false;
				}
				valid = valid && ViewFingerprint(answer.view.sql) == tag.snapshot_id;
			} catch (...) {
				drop = true;
				return false;
			}
			continue;
		}
		auto fetched = FetchCurrentSnapshotId(context, catalog, tag.catalog_id, tag.schema_id, tag.table_id, false);
		if (fetched.status != SnapshotFetchStatus::OK) {
			drop = true;
			return false;
		}
		valid = valid && fetched.snapshot_id == tag.snapshot_id;
	}
	return valid;
}

// The result reports the meta delete alone; EvictCachedResults relies on it to know that the total
// went down.
bool DropCachedResult(BrevoraCacheStore &store, Connection &connection, const string &key) {
	auto literal = SqlStringLiteral(key);
	// The meta row goes first: without it the entry is a miss even when its damaged table cannot
	// be dropped.
	bool dropped = store.Run(connection, "DELETE FROM " + Table(store, "__qc_meta") + " WHERE key = " + literal);
	store.Run(connection, "DELETE FROM " + Table(store, "__qc_tags") + " WHERE key = " + literal);
	store.Run(connection, "DROP TABLE IF EXISTS " + Table(store, CacheResultTable(key)));
	return dropped;
}

void DropCachedResult(BrevoraCacheStore &store, const string &key) {
	auto connection = store.Connect();
	DropCachedResult(store, *connection, key);
}

void TouchCachedResult(BrevoraCacheStore &store, const string &key) {
	auto connection = store.Connect();
	// The UPDATE matches nothing when the entry is already gone, so a late touch does not bring it
	// back.
	store.Run(*connection, "UPDATE " + Table(store, "__qc_meta") +
	                           " SET last_access_unix = " + std::to_string(CacheNowSeconds()) +
	                           " WHERE key = " + SqlStringLiteral(key));
}

bool StoreCachedResult(BrevoraResultCache &cache, ClientContext &context, BrevoraCacheAccount &account,
                       BrevoraCacheStore &store, const string &key, const string &statement,
                       const vector<CacheTag> &tags, const string &ca_bundle, bool &oversized) {
	oversized = false;
	auto mirror = OpenMirrorConnection(context);
	ApplyCaBundle(cache, *mirror, ca_bundle);
	if (!account.CredentialsUnchanged()) {
		return false;
	}
	// SendQuery lets the rows arrive in chunks, so an error can still appear during Fetch after
	// this check has passed.
	auto result = mirror->SendQuery(statement);
	if (result->HasError()) {
		throw IOException("Brevora query cache: store failed: %s", result->GetError());
	}
	auto connection = store.Connect();
	RunOrThrow(store, *connection, "BEGIN TRANSACTION", "store");
	try {
		auto table = CacheResultTable(key);
		// A statement may return one name twice, as SELECT a, a does, but a table cannot hold two
		// columns of the same name.
		CreateResultTable(store, *connection, table, UniqueColumnNames(result->names), result->types);
		int64_t rows = 0;
		{
			Appender appender(*connection, store.alias, DEFAULT_SCHEMA, table);
			while (true) {
				auto chunk = result->Fetch();
				// Checked before the end-of-data test: a failed fetch can also give no chunk, and
				// a partial result would then be stored as complete.
				if (result->HasError()) {
					throw IOException("Brevora query cache: store failed: %s", result->GetError());
				}
				if (!chunk || chunk->size() == 0) {
					break;
				}
				rows += NumericCast<int64_t>(chunk->size());
				appender.AppendDataChunk(*chunk);
			}
			// Close flushes the buffered rows, so they are in the table before the entry is
			// recorded.
			appender.Close();
		}
		// The credentials may have changed while the rows were read; the rollback then leaves the
		// key's earlier entry in place.
		if (!account.CredentialsUnchanged()) {
			store.Run(*connection, "ROLLBACK");
			return false;
		}
		if (ReadsProtectedRelation(*mirror->context)) {
			throw IOException(
			    "Brevora query cache: a row-level policy now protects a relation this statement reads; not caching it");
		}
		CommitCacheEntry(store, *connection, key, CacheNowSeconds(), rows * BYTES_PER_ROW, tags);
	} catch (std::exception &ex) {
		store.NoteFailure(ErrorData(ex));
		// CommitCacheEntry has already rolled back when the failure came from there.
		if (connection->HasActiveTransaction()) {
			store.Run(*connection, "ROLLBACK");
		}
		throw;
	}
	// The call reads the new entry next: evicting it now would make the call run its statement
	// a second time (a write twice).
	oversized = EvictCachedResults(store, *connection, MaxBytesSetting(context), key);
	return true;
}

bool EvictCachedResults(BrevoraCacheStore &store, Connection &connection, int64_t limit, const string &keep) {
	if (limit <= 0) {
		return false;
	}
	auto meta = Table(store, "__qc_meta");
	// Each round adds up the total anew and drops at most one entry. Three entries of 300 under a
	// limit of 700 make 900, then 600 after one drop, and the loop ends.
	while (true) {
		auto sum = connection.Query("SELECT COALESCE(system.main.sum(est_bytes), 0) FROM " + meta);
		if (sum->HasError() || sum->RowCount() == 0 || sum->GetValue(0, 0).GetValue<int64_t>() <= limit) {
			return false;
		}
		auto oldest = connection.Query("SELECT key FROM " + meta + " WHERE key <> " + SqlStringLiteral(keep) +
		                               " ORDER BY last_access_unix ASC, key ASC LIMIT 1");
		if (oldest->HasError()) {
			return false;
		}
		if (oldest->RowCount() == 0) {
			// Nothing is left but the kept entry, and the total is still above the limit.
			return !keep.empty();
		}
		if (oldest->GetValue(0, 0).IsNull()) {
			return false;
		}
		// A meta row that cannot be deleted would be picked again in the next round, so a failed
		// drop ends the loop.
		if (!DropCachedResult(store, connection, oldest->GetValue(0, 0).ToString())) {
			return false;
		}
	}
}

} // namespace duckdb
