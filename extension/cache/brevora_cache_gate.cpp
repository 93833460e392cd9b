/*
 * Decides if the result cache may be used in a session and if one statement's rows may be reused.
 * ResultCacheEnabled looks at the session setting and the attached catalogs, while
 * IsCacheableStatement runs three checks in turn on the statement text, the temporary objects and
 * the search path. Nothing is remembered between calls, so a changed setting or a new temporary
 * table counts at the next statement. The checks that query the session turn exceptions into the
 * answer that bypasses the cache.
 */
#include "cache/brevora_cache_gate.hpp"

#include "attach/brevora_storage_extension.hpp"
#include "cache/brevora_cache_text.hpp"
#include "catalog/brevora_catalog.hpp"
#include "duckdb/catalog/catalog_entry/schema_catalog_entry.hpp"
#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/client_data.hpp"
#include "duckdb/main/database_manager.hpp"

namespace duckdb {

namespace {

// Entries must be lower case, because they are looked up in text that has been lower-cased first.
const char *const VOLATILE_WORDS[] = {"random",
                                      "now",
                                      "current_timestamp",
                                      "current_date",
                                      "current_time",
                                      "localtimestamp",
                                      "localtime",
                                      "today",
                                      "get_current_timestamp",
                                      "transaction_timestamp",
                                      "txid_current",
                                      "uuid",
                                      "gen_random_uuid",
                                      "nextval",
                                      "currval",
                                      "current_setting",
                                      "getvariable",
                                      "current_query",
                                      "brevora_snapshot_id",
                                      "brevora_snapshot_token",
                                      "version"};

// DuckDB keeps views in the same set as tables, so TABLE_ENTRY reaches temporary views too.
const CatalogType TEMPORARY_KINDS[] = {CatalogType::TABLE_ENTRY, CatalogType::MACRO_ENTRY,
                                       CatalogType::TABLE_MACRO_ENTRY, CatalogType::TYPE_ENTRY,
                                       CatalogType::SEQUENCE_ENTRY};

} // namespace

bool ResultCacheEnabled(ClientContext &context) {
	try {
		Value value;
		if (context.TryGetCurrentSetting("brevora_enable_query_cache", value) && !value.IsNull() &&
		    !BooleanValue::Get(value.DefaultCastAs(LogicalType::BOOLEAN))) {
			return false;
		}
		// One catalog whose policy forbids local results turns the cache off for the whole
		// session, because a statement may join several catalogs.
		for (auto &catalog : GetAttachedBrevoraCatalogs(context)) {
			if (!catalog.get().GetClient().policy.local_result_cache) {
				return false;
			}
		}
		return true;
	} catch (...) {
		return false;
	}
}

// The text is matched and not parsed, so a column named version also blocks reuse. The order of
// the list decides which word is returned, not the order in the text.
const char *FindVolatileWord(const string &lower_text) {
	for (auto word : VOLATILE_WORDS) {
		if (ContainsWord(lower_text, word)) {
			return word;
		}
	}
	return nullptr;
}

bool IsCacheableStatement(ClientContext &context, const string &raw_text) {
	try {
		if (FindVolatileWord(AsciiLower(raw_text))) {
			return false;
		}
		if (MentionsTemporaryObject(context, raw_text)) {
			return false;
		}
		return !SearchPathStartsOutsideBrevora(context, GetSearchPathEntries(context));
	} catch (...) {
		return false;
	}
}

bool MentionsTemporaryObject(ClientContext &context, const string &raw_text) {
	auto &temporary = ClientData::Get(context).temporary_objects;
	if (!temporary) {
		return false;
	}
	try {
		auto lower = StringUtil::Lower(raw_text);
		bool found = false;
		temporary->GetCatalog().ScanSchemas(context, [&](SchemaCatalogEntry &schema) {
			for (auto kind : TEMPORARY_KINDS) {
				// Returning leaves this callback for one schema; the scan itself goes on, so later
				// schemas and entries must also see that a match exists.
				if (found) {
					return;
				}
				schema.Scan(context, kind, [&](CatalogEntry &entry) {
					if (found || entry.internal) {
						return;
					}
					found = ContainsWord(lower, StringUtil::Lower(entry.name));
				});
			}
		});
		return found;
	} catch (...) {
		return true;
	}
}

// Looks at the first entry alone. An empty path passes, but a first database that cannot be found
// counts as outside.
bool SearchPathStartsOutsideBrevora(ClientContext &context, const vector<CacheSearchPathEntry> &entries) {
	if (entries.empty()) {
		return false;
	}
	try {
		auto database = DatabaseManager::Get(context).GetDatabase(context, entries[0].catalog);
		return !database || database->GetCatalog().GetCatalogType() != "brevora";
	} catch (...) {
		return true;
	}
}

} // namespace duckdb
