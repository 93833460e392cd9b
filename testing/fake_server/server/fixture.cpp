/*
 * Builds the server's starting state from JSON, filling the engine and the model side by side.
 * LoadFixture applies settings, attaches a database per catalog, creates schemas and tables, and
 * creates views at the end. A table exists in the engine before its columns are read back and its
 * first snapshot is made, either from its rows or from data and delete files the fixture spells
 * out. Bad input throws, and what was loaded up to that point stays.
 */
#include "fixture.hpp"

#include "data_types.hpp"
#include "snapshots.hpp"

#include <sys/stat.h>

#include <stdexcept>

namespace fake {

namespace {

// The search starts at 1 to skip a leading slash, and the last part is left alone because it is
// the file: /a/b/c.parquet creates /a and /a/b. The result of mkdir is ignored, since the
// directory often exists; a real failure shows when the file is written.
void MakeParents(const std::string &path) {
	for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
		mkdir(path.substr(0, pos).c_str(), 0755);
	}
}

// Text is quoted, while numbers and booleans stay bare so that the engine reads them as such.
std::string Literal(const Json &value) {
	if (value.is_null()) {
		return "NULL";
	}
	if (value.is_string()) {
		return QuoteLiteral(value.get<std::string>());
	}
	if (value.is_boolean()) {
		return value.get<bool>() ? "true" : "false";
	}
	if (value.is_number()) {
		return value.dump();
	}
	// Nested values are given as JSON text; the engine casts it to the column's type.
	return QuoteLiteral(value.dump());
}

//! "VALUES (..), (..)" of JSON rows, or "" when there are none.
std::string ValuesOf(const Json &rows) {
	// For example [[1, "a"], [2, null]] becomes VALUES (1, 'a'), (2, NULL).
	std::string out;
	if (!rows.is_array()) {
		return out;
	}
	for (auto &row : rows) {
		if (!row.is_array()) {
			throw std::invalid_argument("each fixture row must be an array");
		}
		std::string tuple;
		for (auto &value : row) {
			tuple += (tuple.empty() ? "" : ", ") + Literal(value);
		}
		out += (out.empty() ? "VALUES (" : ", (") + tuple + ")";
	}
	return out;
}

// A spec may give both forms, and the rows of rows_sql go in first. That text follows the table
// name directly, so it must be a SELECT or VALUES. With neither form nothing is inserted.
void InsertRows(ServerContext &ctx, const std::string &target, const Json &spec) {
	if (spec.contains("rows_sql")) {
		ctx.engine.Execute("INSERT INTO " + target + " " + spec["rows_sql"].get<std::string>());
	}
	auto values = ValuesOf(spec.value("rows", Json::array()));
	if (!values.empty()) {
		ctx.engine.Execute("INSERT INTO " + target + " " + values);
	}
}

// The path becomes part of an object key and a local file name, so it must not lead out of the
// table's directory. Two dots are refused anywhere, even inside a name, while '=' is allowed for
// partition-style directories such as p=1.
bool SafeRelativePath(const std::string &path) {
	if (path.empty() || path[0] == '/' || path.find("..") != std::string::npos) {
		return false;
	}
	for (char c : path) {
		if (!(isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' || c == '.' || c == '=')) {
			return false;
		}
	}
	return true;
}

// data_type wins over type, which is taken as SQL text, and a column with neither is VARCHAR. A
// column id of type BIGINT with nullable false gives "id" BIGINT NOT NULL.
std::string ColumnDefinitions(const Json &columns) {
	std::string out;
	for (auto &column : columns) {
		std::string type = column.contains("data_type") ? SqlTypeOf(column["data_type"])
		                                                 : column.value("type", std::string("VARCHAR"));
		out += (out.empty() ? "" : ", ") + QuoteIdent(column.at("name").get<std::string>()) + " " + type;
		if (!column.value("nullable", true)) {
			out += " NOT NULL";
		}
	}
	return out;
}

//! Writes the explicit data and delete files of a table and fills the engine table with the
//! rows that survive the deletes.
void LoadExplicitFiles(ServerContext &ctx, Catalog &catalog, Schema &schema, Table &table, const Json &spec) {
	auto target = Qualified(catalog.name, schema.name, table.name);
	auto scratch = Qualified(catalog.name, schema.name, "__fixture_scratch");
	auto prefix = TableKeyPrefix(catalog, schema, table) + "/files/";
	std::map<std::string, std::string> full_paths; // fixture path -> object path
	std::vector<StoredFile> files, deletes;
	for (auto &file : spec["files"]) {
		auto relative = file.at("path").get<std::string>();
		if (!SafeRelativePath(relative)) {
			throw std::invalid_argument("unsafe fixture file path: " + relative);
		}
		auto key = prefix + relative;
		MakeParents(ctx.store->LocalPath(key));
		// LIMIT 0 copies the target's column names and types without rows, so the values are cast
		// to the table's types before the Parquet file is written. OR REPLACE clears a scratch
		// table left by an earlier failure.
		ctx.engine.Execute("CREATE OR REPLACE TABLE " + scratch + " AS SELECT * FROM " + target + " LIMIT 0");
		InsertRows(ctx, scratch, file);
		ctx.engine.CopyToParquet("SELECT * FROM " + scratch, ctx.store->LocalPath(key));
		ctx.engine.Execute("DROP TABLE " + scratch);
		files.push_back(StoreFile(ctx, key));
		// Delete rows in the fixture name data files by their short path, so the full path is kept
		// for translating them below.
		full_paths[relative] = files.back().path;
	}
	// A select without rows fixes the column names and types, so each delete file can be added
	// with UNION ALL and the query stays valid when there are none.
	std::string deleted = "SELECT NULL::VARCHAR AS file_path, NULL::BIGINT AS pos WHERE false";
	for (auto &file : spec.value("delete_files", Json::array())) {
		auto relative = file.at("path").get<std::string>();
		if (!SafeRelativePath(relative)) {
			throw std::invalid_argument("unsafe fixture file path: " + relative);
		}
		// The fixture may rename the two columns, but the order counts: path first, position
		// second. UNION ALL matches by order, so the combined query still calls them file_path and
		// pos.
		auto names = file.value("columns", Json::array({"file_path", "pos"}));
		Json rows = Json::array();
		for (auto &row : file.value("rows", Json::array())) {
			auto path = row.at(0);
			// A path that matches no data file of this table is written as given, so a fixture can
			// hold deletes that point elsewhere.
			if (path.is_string() && full_paths.count(path.get<std::string>())) {
				path = full_paths[path.get<std::string>()];
			}
			rows.push_back(Json::array({path, row.at(1)}));
		}
		auto values = ValuesOf(rows);
		// With no rows, a typed empty select still yields a Parquet file with the right two
		// columns.
		auto select = values.empty() ? "SELECT NULL::VARCHAR AS " + QuoteIdent(names[0]) + ", NULL::BIGINT AS " +
		                                   QuoteIdent(names[1]) + " WHERE false"
		                             : "SELECT c0::VARCHAR AS " + QuoteIdent(names[0]) + ", c1::BIGINT AS " +
		                                   QuoteIdent(names[1]) + " FROM (" + values + ") v(c0, c1)";
		auto key = prefix + relative;
		MakeParents(ctx.store->LocalPath(key));
		ctx.engine.CopyToParquet(select, ctx.store->LocalPath(key));
		deletes.push_back(StoreFile(ctx, key));
		deleted += " UNION ALL SELECT " + QuoteIdent(names[0]) + ", " + QuoteIdent(names[1]) + " FROM read_parquet(" +
		           QuoteLiteral(ctx.store->LocalPath(key)) + ", hive_partitioning = false)";
	}
	// Starts only after all delete files are read, because any of them may remove rows from any
	// data file.
	for (auto &file : files) {
		// file_row_number counts from 0 within a file, as pos does: deleting position 1 of three
		// rows keeps 0 and 2. The IS NOT NULL test is needed because a null in a NOT IN list makes
		// the condition null and would drop rows that should stay. EXCLUDE removes the helper
		// column before the insert.
		ctx.engine.Execute("INSERT INTO " + target + " SELECT * EXCLUDE (file_row_number) FROM read_parquet(" +
		                   QuoteLiteral(ctx.store->LocalPath(file.key)) +
		                   ", file_row_number = true, hive_partitioning = false) WHERE file_row_number NOT IN (SELECT pos FROM (" + deleted +
		                   ") d WHERE file_path = " + QuoteLiteral(file.path) + " AND pos IS NOT NULL)");
	}
	InstallSnapshot(ctx, catalog, schema, table, files, deletes);
}

void LoadTable(ServerContext &ctx, Catalog &catalog, Schema &schema, const Json &spec) {
	Table table;
	table.id = ctx.model.NewId();
	table.name = spec.at("name").get<std::string>();
	table.has_description = spec.contains("description");
	table.description = spec.value("description", std::string());
	table.protected_by_policy = spec.value("protected", false);
	table.row_predicate = spec.value("row_predicate", std::string());
	table.use_manifest = spec.value("manifest", false);
	table.column_restricted = spec.value("column_restricted", false);
	table.files_per_snapshot = spec.value("files_per_snapshot", 1);
	auto target = Qualified(catalog.name, schema.name, table.name);
	ctx.engine.Execute("CREATE TABLE " + target + " (" + ColumnDefinitions(spec.at("columns")) + ")");
	// The model holds a copy, so from here on changes must go through `stored`; the local table no
	// longer counts.
	auto &stored = schema.tables[table.id] = table;
	RefreshColumns(ctx, catalog, schema, stored);
	// Runs after the refresh because it needs the column list to match against by exact name. The
	// descriptions come from the fixture, not from the table definition given to the engine.
	for (auto &column_spec : spec.at("columns")) {
		for (auto &column : stored.columns) {
			if (column_spec.contains("description") && column.name == column_spec["name"].get<std::string>()) {
				column.description = column_spec["description"].get<std::string>();
				column.has_description = true;
			}
		}
	}
	// When files are listed, rows given on the table itself are ignored and the table's contents
	// come from the files alone.
	if (spec.contains("files")) {
		LoadExplicitFiles(ctx, catalog, schema, stored, spec);
	} else {
		InsertRows(ctx, target, spec);
		SnapshotFromEngine(ctx, catalog, schema, stored);
	}
}

void LoadView(ServerContext &ctx, Catalog &catalog, Schema &schema, const Json &spec) {
	View view;
	view.id = ctx.model.NewId();
	view.name = spec.at("name").get<std::string>();
	view.sql = spec.at("sql").get<std::string>();
	view.protected_by_policy = spec.value("protected", false);
	view.column_restricted = spec.value("column_restricted", false);
	// Runs with the view's own schema as default, so unqualified names in its SQL resolve there.
	// The model gets the view last, so one that the engine rejects never appears in it.
	ctx.engine.ExecuteIn(catalog.name, schema.name,
	                     "CREATE VIEW " + Qualified(catalog.name, schema.name, view.name) + " AS " + view.sql);
	view.columns = ctx.engine.QueryColumns(catalog.name, schema.name,
	                                       "SELECT * FROM " + Qualified(catalog.name, schema.name, view.name));
	schema.views[view.id] = view;
}

} // namespace

void AddTable(ServerContext &ctx, Catalog &catalog, Schema &schema, const Json &spec) {
	LoadTable(ctx, catalog, schema, spec);
	// Reached only when the table loaded without an exception; LoadFixture calls LoadTable
	// directly and leaves the version alone.
	catalog.version++;
}

Json DefaultPolicy() {
	return Json::parse(R"({"local_execution":"allowed","local_result_cache":"allowed",)"
	                   R"("policy_version":"fake-1","capabilities":["QUERY_PARAMETERS"]})");
}

// Each value falls back to the current one, so a partial object changes only what it names. The
// policy and the token list are the exceptions: when present, they replace the old ones whole.
void ApplySettings(ServerContext &ctx, const Json &settings) {
	auto &s = ctx.model.settings;
	s.url_lifetime_seconds = settings.value("url_lifetime_seconds", s.url_lifetime_seconds);
	s.staging_expiry_seconds = settings.value("staging_expiry_seconds", s.staging_expiry_seconds);
	s.clock_offset_seconds = settings.value("clock_offset_seconds", s.clock_offset_seconds);
	s.expiry_utc_offset_minutes = settings.value("expiry_utc_offset_minutes", s.expiry_utc_offset_minutes);
	s.storage_access = settings.value("storage_access", s.storage_access);
	s.sign_files_max_batch = settings.value("sign_files_max_batch", s.sign_files_max_batch);
	s.sign_files_metadata = settings.value("sign_files_metadata", s.sign_files_metadata);
	s.policy_status = settings.value("policy_status", s.policy_status);
	s.identity_status = settings.value("identity_status", s.identity_status);
	if (settings.contains("policy")) {
		s.policy = settings["policy"];
	}
	if (settings.contains("tokens")) {
		s.tokens.clear();
		for (auto &token : settings["tokens"]) {
			Principal principal;
			// A bare string is accepted as a token with the default principal; an object may set
			// the principal and role ids and must have a "token".
			if (token.is_string()) {
				s.tokens[token.get<std::string>()] = principal;
				continue;
			}
			principal.principal_id = token.value("principal_id", principal.principal_id);
			principal.role_id = token.value("role_id", principal.role_id);
			s.tokens[token.at("token").get<std::string>()] = principal;
		}
	}
}

//! The array under `key`, by reference (views keep pointers into the fixture), or an empty one.
const Json &ListOf(const Json &object, const char *key) {
	// Static, so the reference stays valid after the return.
	static const Json empty = Json::array();
	return object.contains(key) && object.at(key).is_array() ? object.at(key) : empty;
}

void LoadFixture(ServerContext &ctx, const Json &fixture) {
	if (fixture.contains("settings")) {
		ApplySettings(ctx, fixture["settings"]);
	}
	// Holds pointers into the model's maps and into the fixture, so no catalog, schema or spec may
	// be removed before the views are loaded.
	std::vector<std::pair<Catalog *, std::pair<Schema *, const Json *>>> views;
	for (auto &catalog_spec : ListOf(fixture, "catalogs")) {
		auto name = catalog_spec.at("name").get<std::string>();
		// Checked before anything is attached, since the name also becomes the engine's database
		// name and has to be unique there.
		if (ctx.model.FindCatalogByName(name)) {
			throw std::invalid_argument("catalog \"" + name + "\" exists already");
		}
		Catalog catalog;
		catalog.id = ctx.model.NewId();
		catalog.name = name;
		catalog.type = catalog_spec.value("type", catalog.type);
		if (catalog_spec.contains("storage")) {
			catalog.storage_kind = catalog_spec["storage"].value("kind", catalog.storage_kind);
			catalog.presigning = catalog_spec["storage"].value("presigning", catalog.presigning);
		}
		// Each catalog is a separate in-memory database under its own name, so
		// catalog.schema.table works in SQL as written.
		ctx.engine.Execute("ATTACH ':memory:' AS " + QuoteIdent(name));
		auto &stored = ctx.model.catalogs[catalog.id] = catalog;
		for (auto &schema_spec : ListOf(catalog_spec, "schemas")) {
			Schema schema;
			schema.id = ctx.model.NewId();
			schema.name = schema_spec.at("name").get<std::string>();
			// DuckDB creates "main" in each database, so creating it again would fail.
			if (schema.name != "main") {
				ctx.engine.Execute("CREATE SCHEMA " + QuoteIdent(name) + "." + QuoteIdent(schema.name));
			}
			auto &stored_schema = stored.schemas[schema.id] = schema;
			for (auto &table_spec : ListOf(schema_spec, "tables")) {
				LoadTable(ctx, stored, stored_schema, table_spec);
			}
			for (auto &view_spec : ListOf(schema_spec, "views")) {
				views.push_back({&stored, {&stored_schema, &view_spec}});
			}
		}
	}
	// Views last: they may read tables of any schema.
	for (auto &view : views) {
		// Views load in fixture order, so a view that reads another must be listed after it.
		LoadView(ctx, *view.first, *view.second.first, *view.second.second);
	}
}

} // namespace fake
