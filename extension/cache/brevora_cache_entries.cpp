#include "cache/brevora_cache_entries.hpp"

#include "cache/brevora_cache_account.hpp"
#include "cache/brevora_cache_key.hpp"
#include "cache/brevora_cache_text.hpp"
#include "cache/brevora_result_cache.hpp"
#include "cache/brevora_snapshot_fetch.hpp"
#include "catalog/brevora_catalog.hpp"
#include "duckdb/main/connection.hpp"
#include "params/brevora_sql_text.hpp"
#include "write/brevora_client_state.hpp"

#include <chrono>

namespace duckdb {

namespace {

const int64_t BYTES_PER_ROW = 128;
const int64_t DEFAULT_MAX_BYTES = 5368709120LL;

string Table(const string &alias, const string &table) {
	return QuoteIdentifier(alias) + "." + QuoteIdentifier(table);
}

void RunOrThrow(Connection &connection, const string &sql, const char *what) {
	auto result = connection.Query(sql);
	if (result->HasError()) {
		throw IOException("Brevora query cache: %s failed: %s", what, result->GetError());
	}
}

int64_t MaxBytesSetting(ClientContext &context) {
	Value value;
	if (context.TryGetCurrentSetting("brevora_cache_max_bytes", value) && !value.IsNull()) {
		return BigIntValue::Get(value.DefaultCastAs(LogicalType::BIGINT));
	}
	return DEFAULT_MAX_BYTES;
}

} // namespace

string CacheResultTable(const string &key) {
	return "r_" + key;
}

int64_t CacheNowSeconds() {
	return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
	    .count();
}

bool ReadCacheTags(ClientContext &context, const string &alias, const string &key, vector<CacheTag> &tags) {
	Connection connection(*context.db);
	auto literal = SqlStringLiteral(key);
	auto meta = connection.Query("SELECT 1 FROM " + Table(alias, "__qc_meta") + " WHERE key = " + literal);
	if (meta->HasError() || meta->RowCount() == 0) {
		return false;
	}
	auto rows = connection.Query("SELECT catalog_id, schema_id, table_id, snapshot_id FROM " +
	                             Table(alias, "__qc_tags") + " WHERE key = " + literal);
	if (rows->HasError()) {
		return false;
	}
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

bool DropCachedResult(Connection &connection, const string &alias, const string &key) {
	auto literal = SqlStringLiteral(key);
	RunCacheSql(connection, "DROP TABLE IF EXISTS " + Table(alias, CacheResultTable(key)));
	RunCacheSql(connection, "DELETE FROM " + Table(alias, "__qc_tags") + " WHERE key = " + literal);
	return RunCacheSql(connection, "DELETE FROM " + Table(alias, "__qc_meta") + " WHERE key = " + literal);
}

void DropCachedResult(ClientContext &context, const string &alias, const string &key) {
	Connection connection(*context.db);
	DropCachedResult(connection, alias, key);
}

void TouchCachedResult(ClientContext &context, const string &alias, const string &key) {
	Connection connection(*context.db);
	RunCacheSql(connection, "UPDATE " + Table(alias, "__qc_meta") +
	                            " SET last_access_unix = " + std::to_string(CacheNowSeconds()) +
	                            " WHERE key = " + SqlStringLiteral(key));
}

void WriteCacheEntry(Connection &connection, const string &alias, const string &key, int64_t now, int64_t est_bytes,
                     const vector<CacheTag> &tags) {
	auto literal = SqlStringLiteral(key);
	try {
		RunOrThrow(connection, "BEGIN TRANSACTION", "entry write");
		RunOrThrow(connection, "DELETE FROM " + Table(alias, "__qc_tags") + " WHERE key = " + literal, "tag delete");
		RunOrThrow(connection, "DELETE FROM " + Table(alias, "__qc_meta") + " WHERE key = " + literal, "meta delete");
		RunOrThrow(connection,
		           "INSERT INTO " + Table(alias, "__qc_meta") + " VALUES (" + literal + ", " + std::to_string(now) +
		               ", " + std::to_string(now) + ", " + std::to_string(est_bytes) + ")",
		           "meta insert");
		for (auto &tag : tags) {
			RunOrThrow(connection,
			           "INSERT INTO " + Table(alias, "__qc_tags") + " VALUES (" + literal + ", " +
			               std::to_string(tag.catalog_id) + ", " + std::to_string(tag.schema_id) + ", " +
			               std::to_string(tag.table_id) + ", " + std::to_string(tag.snapshot_id) + ")",
			           "tag insert");
		}
		RunOrThrow(connection, "COMMIT", "entry commit");
	} catch (...) {
		if (connection.HasActiveTransaction()) {
			RunCacheSql(connection, "ROLLBACK");
		}
		DropCachedResult(connection, alias, key);
		throw;
	}
}

bool StoreCachedResult(BrevoraResultCache &cache, ClientContext &context, BrevoraCacheAccount &account,
                       const string &alias, const string &key, const string &statement, const vector<CacheTag> &tags,
                       const string &ca_bundle) {
	auto connection = OpenMirrorConnection(context);
	ApplyCaBundle(cache, *connection, ca_bundle);
	if (!account.CredentialsUnchanged()) {
		return false;
	}
	auto result_table = Table(alias, CacheResultTable(key));
	auto stored = connection->Query("CREATE OR REPLACE TABLE " + result_table + " AS (" + statement + ")");
	if (stored->HasError()) {
		throw IOException("Brevora query cache: store failed: %s", stored->GetError());
	}
	if (!account.CredentialsUnchanged()) {
		DropCachedResult(*connection, alias, key);
		return false;
	}
	if (ReadsProtectedRelation(*connection->context)) {
		DropCachedResult(*connection, alias, key);
		throw IOException("Brevora query cache: a row-level policy now protects a relation this statement reads; not "
		                  "caching it");
	}
	int64_t rows = 0;
	auto counted = connection->Query("SELECT count(*) FROM " + result_table);
	if (!counted->HasError() && counted->RowCount() > 0) {
		rows = counted->GetValue(0, 0).GetValue<int64_t>();
	}
	WriteCacheEntry(*connection, alias, key, CacheNowSeconds(), rows * BYTES_PER_ROW, tags);
	EvictCachedResults(*connection, alias, MaxBytesSetting(context));
	return true;
}

void EvictCachedResults(Connection &connection, const string &alias, int64_t limit) {
	if (limit <= 0) {
		return;
	}
	auto meta = Table(alias, "__qc_meta");
	while (true) {
		auto sum = connection.Query("SELECT COALESCE(sum(est_bytes), 0) FROM " + meta);
		if (sum->HasError() || sum->RowCount() == 0 || sum->GetValue(0, 0).GetValue<int64_t>() <= limit) {
			return;
		}
		auto oldest = connection.Query("SELECT key FROM " + meta + " ORDER BY last_access_unix ASC, key ASC LIMIT 1");
		if (oldest->HasError() || oldest->RowCount() == 0 || oldest->GetValue(0, 0).IsNull()) {
			return;
		}
		if (!DropCachedResult(connection, alias, oldest->GetValue(0, 0).ToString())) {
			return;
		}
	}
}

} // namespace duckdb
