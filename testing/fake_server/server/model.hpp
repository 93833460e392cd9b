// The server's catalog model: catalogs, schemas, tables with their current snapshot, views,
// upload slots, query history and the settings a test can change. Everything is guarded by
// `Model::mutex`; handlers take it for the whole of their work.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fake {

using Json = nlohmann::ordered_json;

struct Column {
	std::string name;
	Json data_type;        // federation data_type object
	std::string type_name; // its "name"
	bool nullable = true;
	std::string description;
	bool has_description = false;
};

struct StoredFile {
	std::string path; // as handed to clients: "s3://" + key
	std::string key;  // object key in the store
	int64_t size_bytes = 0;
	int64_t record_count = 0;
	Json column_stats = Json::object();
};

struct Snapshot {
	int64_t id = 0;
	int64_t row_count = 0;
	std::vector<StoredFile> data_files;
	std::vector<StoredFile> delete_files;
	std::string manifest_key; // empty: the file lists travel inline
};

struct Table {
	int64_t id = 0;
	std::string name;
	std::string description;
	bool has_description = false;
	std::vector<Column> columns;
	Snapshot snapshot;
	bool protected_by_policy = false;
	//! For a protected table: the SQL condition on its rows that a reader through /queries/run sees.
	std::string row_predicate;
	bool use_manifest = false;
	bool column_restricted = false;
	int files_per_snapshot = 1;
	//! Columns a row-level policy masks: a statement writing one is refused.
	std::set<std::string> masked_columns;
	//! Every object path any snapshot of this table has held: a scan planned against an older
	//! snapshot may still sign its files.
	std::set<std::string> signable_paths;
};

struct View {
	int64_t id = 0;
	std::string name;
	std::string sql;
	std::vector<Column> columns;
	int64_t version = 1;
	bool protected_by_policy = false;
	bool column_restricted = false;
};

struct Schema {
	int64_t id = 0;
	std::string name;
	std::map<int64_t, Table> tables;
	std::map<int64_t, View> views;
};

struct Catalog {
	int64_t id = 0;
	std::string name;
	std::string type = "MANAGED";
	std::string storage_kind = "s3";
	bool presigning = true;
	int64_t version = 1;
	std::map<int64_t, Schema> schemas;
};

struct Staging {
	std::string id;
	int64_t catalog_id = 0, schema_id = 0, table_id = 0;
	std::vector<std::string> paths;
	bool committed = false;
};

struct HistoryEntry {
	int64_t id = 0;
	int64_t catalog_id = 0;
	std::string text;
	std::string source; // "client" (the history endpoints) or "queries/run"
	bool finished = false;
	Json finish = nullptr;
};

struct Principal {
	int64_t principal_id = 1;
	int64_t role_id = 1;
};

struct Settings {
	int64_t url_lifetime_seconds = 900;
	//! The url_expires_at of staging slots, from issue; 0 follows url_lifetime_seconds. The URL
	//! itself keeps url_lifetime_seconds.
	int64_t staging_expiry_seconds = 0;
	//! Added to the server's clock when it checks a URL's expiry, so tests expire URLs without
	//! waiting.
	int64_t clock_offset_seconds = 0;
	//! Written into url_expires_at: 0 gives "Z", anything else a numeric UTC offset.
	int expiry_utc_offset_minutes = 0;
	bool storage_access = true;
	int64_t sign_files_max_batch = 1000;
	bool sign_files_metadata = true;
	int policy_status = 200;
	Json policy;
	int identity_status = 200;
	std::map<std::string, Principal> tokens;
};

//! A change another client makes to a view just before the server answers the `at_get`-th GET
//! of its definition (counted from when the script was set).
struct ViewScriptStep {
	int64_t at_get = 1;
	bool has_sql = false;
	std::string sql;
	bool drop = false;
	int protect = -1; // -1 unchanged, 0 or 1
};

struct ViewScript {
	int64_t gets = 0;
	std::vector<ViewScriptStep> steps;
};

//! A table another client creates just before the server answers the `at`-th request with this
//! method and path (counted from when the script was set). `table` is a fixture table.
struct RequestScriptStep {
	std::string method;
	std::string path;
	int64_t at = 1;
	int64_t seen = 0;
	std::string catalog;
	std::string schema;
	//! The fixture table to create; null when the step does something else.
	nlohmann::ordered_json table;
	//! SQL another client runs in the catalog and schema (changed tables get new snapshots).
	std::string sql;
	//! Settings applied as POST /_control/settings would (the URL clock, lifetimes); null for none.
	nlohmann::ordered_json settings;
};

struct Model {
	std::recursive_mutex mutex;
	std::vector<RequestScriptStep> request_scripts;
	//! By view id.
	std::map<int64_t, ViewScript> view_scripts;
	std::map<int64_t, Catalog> catalogs;
	std::map<std::string, Staging> stagings;
	std::vector<HistoryEntry> history;
	Settings settings;
	int64_t next_id = 1;
	int64_t next_snapshot_id = 1;

	int64_t NewId() {
		return next_id++;
	}
	Catalog *FindCatalog(int64_t id);
	Catalog *FindCatalogByName(const std::string &name);
	Schema *FindSchema(int64_t catalog_id, int64_t schema_id);
	Table *FindTable(int64_t catalog_id, int64_t schema_id, int64_t table_id);
	View *FindView(int64_t catalog_id, int64_t schema_id, int64_t view_id);
	//! By names, compared without regard to case as the engine does.
	Table *FindTableByName(const std::string &catalog, const std::string &schema, const std::string &table,
	                       Catalog **catalog_out = nullptr, Schema **schema_out = nullptr);
	Schema *FindSchemaByName(Catalog &catalog, const std::string &name);
};

bool EqualsIgnoreCase(const std::string &a, const std::string &b);

} // namespace fake
