// Tables of a schema: list, create, drop, and the PATCH that adds, drops and renames columns,
// renames the table or sets comments.
#include "context.hpp"
#include "data_types.hpp"
#include "snapshots.hpp"

namespace fake {

namespace {

// Table requests are turned into SQL for the engine, and the model's record of the table is then
// brought up to date from the result. Create and PATCH share the builder of column definitions and
// the check for taken names, and both refresh the columns after the engine has run. A new snapshot
// follows when a table is created or when columns are added or dropped. Errors in the column
// definitions are thrown as exceptions, which the calling routes turn into answers.
Json TableJson(const Table &table) {
	Json item = Json::object();
	item["id"] = table.id;
	item["name"] = table.name;
	item["current_snapshot_id"] = table.snapshot.id;
	Json columns = Json::array();
	for (auto &column : table.columns) {
		columns.push_back(ColumnJson(column));
	}
	item["columns"] = columns;
	item["column_restricted_for_principal"] = table.column_restricted;
	// The key is left out when there is no description, which keeps that case apart from an empty
	// one.
	if (table.has_description) {
		item["description"] = table.description;
	}
	return item;
}

Json ChangeJson(const Table &table) {
	Json item = Json::object();
	item["id"] = table.id;
	item["current_snapshot_id"] = table.snapshot.id;
	return item;
}

//! "name" TYPE [NOT NULL] for each column object of a request body.
std::string ColumnDefinitions(const Json &columns) {
	if (!columns.is_array()) {
		throw std::invalid_argument("\"columns\" must be an array");
	}
	std::string out;
	for (auto &column : columns) {
		if (!column.is_object() || !column.contains("name") || !column["name"].is_string()) {
			throw std::invalid_argument("a column needs a \"name\"");
		}
		if (!column.contains("data_type")) {
			throw std::invalid_argument("column \"" + column["name"].get<std::string>() + "\" needs a \"data_type\"");
		}
		// The separator is written from the second column on, so an empty array gives an empty
		// string, which the create route refuses.
		out += (out.empty() ? "" : ", ") + QuoteIdent(column["name"].get<std::string>()) + " " +
		       SqlTypeOf(column["data_type"]);
		// Only an explicit false adds the constraint; a missing or non-boolean value leaves the
		// column nullable.
		if (column.contains("nullable") && column["nullable"].is_boolean() && !column["nullable"].get<bool>()) {
			out += " NOT NULL";
		}
	}
	return out;
}

// Tables and views share one set of names, compared without regard to case. The exempt id lets a
// table take a new spelling of its own name: table 5 "Orders" may become "orders" when 5 is
// passed.
bool NameTaken(const Schema &schema, const std::string &name, int64_t except_id) {
	for (auto &entry : schema.tables) {
		if (entry.first != except_id && EqualsIgnoreCase(entry.second.name, name)) {
			return true;
		}
	}
	for (auto &entry : schema.views) {
		if (EqualsIgnoreCase(entry.second.name, name)) {
			return true;
		}
	}
	return false;
}

// Applies the parts of the body in a fixed order: comments, added columns, dropped columns,
// rename. Since adding comes before dropping, one request can replace the only column of a table.
// Each refusal sends its answer and returns, so the success answer at the end is sent just once.
void Patch(ServerContext &ctx, Catalog &catalog, Schema &schema, Table &table, const Json &body,
           httplib::Response &res) {
	// Built from the old name, which is why the rename has to come after the other ALTER
	// statements.
	auto target = Qualified(catalog.name, schema.name, table.name);
	bool data_changed = false;
	if (body.contains("set_comment")) {
		// A string sets the comment, and another value such as null removes it.
		auto &value = body["set_comment"]["value"];
		table.has_description = value.is_string();
		table.description = value.is_string() ? value.get<std::string>() : "";
	}
	if (body.contains("set_column_comments")) {
		for (auto &item : body["set_column_comments"].items()) {
			bool found = false;
			for (auto &column : table.columns) {
				if (EqualsIgnoreCase(column.name, item.key())) {
					column.has_description = item.value().is_string();
					column.description = item.value().is_string() ? item.value().get<std::string>() : "";
					found = true;
				}
			}
			if (!found) {
				SendError(res, 404, "COLUMN_NOT_FOUND", "no column \"" + item.key() + "\"");
				return;
			}
		}
	}
	if (body.contains("add_columns")) {
		for (auto &column : body["add_columns"]) {
			// ADD COLUMN takes one column, so each is wrapped in an array of one to reuse
			// ColumnDefinitions.
			Json one = Json::array({column});
			ctx.engine.Execute("ALTER TABLE " + target + " ADD COLUMN " + ColumnDefinitions(one));
		}
		data_changed = true;
	}
	if (body.contains("drop_columns")) {
		for (auto &name : body["drop_columns"]) {
			ctx.engine.Execute("ALTER TABLE " + target + " DROP COLUMN " + QuoteIdent(name.get<std::string>()));
		}
		data_changed = true;
	}
	if (body.contains("rename")) {
		auto from = body["rename"].value("from", std::string());
		auto to = body["rename"].value("to", std::string());
		// The client states the name it believes the table has, so a rename based on an outdated
		// name is refused.
		if (!EqualsIgnoreCase(from, table.name)) {
			SendError(res, 409, "RENAME_CONFLICT", "the table is not named \"" + from + "\"");
			return;
		}
		if (NameTaken(schema, to, table.id)) {
			SendError(res, 409, "ALREADY_EXISTS", "\"" + to + "\" already exists");
			return;
		}
		ctx.engine.Execute("ALTER TABLE " + target + " RENAME TO " + QuoteIdent(to));
		// Follows the engine's rename, so a failed statement leaves the old name in the model. The
		// refresh below needs the new one.
		table.name = to;
	}
	RefreshColumns(ctx, catalog, schema, table);
	// Comments and a rename leave the rows and columns alone, so the current snapshot stays.
	if (data_changed) {
		SnapshotFromEngine(ctx, catalog, schema, table);
	}
	catalog.version++;
	SendJson(res, 200, ChangeJson(table));
}

} // namespace

void RegisterTableRoutes(ServerContext &ctx) {
	const std::string base = R"(/federation/catalogs/(-?\d+)/schemas/(-?\d+)/tables)";

	ctx.Route("GET", base, [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto schema = ctx.model.FindSchema(IdAt(req, 1), IdAt(req, 2));
		if (!schema) {
			SendError(res, 404, "SCHEMA_NOT_FOUND", "no such schema");
			return;
		}
		Json list = Json::array();
		for (auto &entry : schema->tables) {
			list.push_back(TableJson(entry.second));
		}
		SendJson(res, 200, list);
	});

	ctx.Route("POST", base, [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto catalog = ctx.model.FindCatalog(IdAt(req, 1));
		auto schema = ctx.model.FindSchema(IdAt(req, 1), IdAt(req, 2));
		if (!catalog || !schema) {
			SendError(res, 404, "SCHEMA_NOT_FOUND", "no such schema");
			return;
		}
		Json body;
		if (!ReadJsonBody(req, res, body)) {
			return;
		}
		auto name = body.value("name", std::string());
		if (name.empty()) {
			SendError(res, 400, "INVALID_REQUEST", "a table needs a \"name\"");
			return;
		}
		// There is no table to exempt yet, hence the -1.
		if (NameTaken(*schema, name, -1)) {
			SendError(res, 409, "ALREADY_EXISTS", "\"" + name + "\" already exists");
			return;
		}
		std::string definitions;
		// The definitions are built before the engine is touched, so a bad type or a missing name
		// creates nothing.
		try {
			definitions = ColumnDefinitions(body.contains("columns") ? body["columns"] : Json::array());
		} catch (const std::exception &error) {
			SendError(res, 400, "INVALID_DATA_TYPE", error.what());
			return;
		}
		if (definitions.empty()) {
			SendError(res, 400, "INVALID_REQUEST", "a table needs at least one column");
			return;
		}
		ctx.engine.Execute("CREATE TABLE " + Qualified(catalog->name, schema->name, name) + " (" + definitions + ")");
		Table table;
		table.id = ctx.model.NewId();
		table.name = name;
		// This refers to the entry inside the map, so the two calls below fill the stored table;
		// the local one stays a bare copy with id and name.
		auto &stored = schema->tables[table.id] = table;
		RefreshColumns(ctx, *catalog, *schema, stored);
		SnapshotFromEngine(ctx, *catalog, *schema, stored);
		SendJson(res, 201, ChangeJson(stored));
	});

	ctx.Route("DELETE", base + R"(/(-?\d+))", [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto catalog = ctx.model.FindCatalog(IdAt(req, 1));
		auto schema = ctx.model.FindSchema(IdAt(req, 1), IdAt(req, 2));
		auto table = TableOfPath(ctx, req, res, false);
		if (!table) {
			return;
		}
		ctx.engine.Execute("DROP TABLE " + Qualified(catalog->name, schema->name, table->name));
		// The entry goes last, because the DROP above still needs its name.
		schema->tables.erase(table->id);
		catalog->version++;
		res.status = 204;
	});

	ctx.Route("PATCH", base + R"(/(-?\d+))", [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto catalog = ctx.model.FindCatalog(IdAt(req, 1));
		auto schema = ctx.model.FindSchema(IdAt(req, 1), IdAt(req, 2));
		auto table = TableOfPath(ctx, req, res, false);
		if (!table) {
			return;
		}
		Json body;
		if (!ReadJsonBody(req, res, body)) {
			return;
		}
		try {
			Patch(ctx, *catalog, *schema, *table, body, res);
		} catch (const std::invalid_argument &error) {
			SendError(res, 400, "INVALID_REQUEST", error.what());
		} catch (const std::runtime_error &error) {
			SendError(res, 409, "ALTER_FAILED", error.what());
		}
	});
}

} // namespace fake
