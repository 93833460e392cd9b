// Views of a schema: list, conditional GET by id, create, replace, drop. A view lives in the
// server's engine too, so /queries/run can read it.
#include "context.hpp"
#include "data_types.hpp"
#include "snapshots.hpp"

namespace fake {

namespace {

// Each view exists twice, as a definition in the engine and as a record in the schema with its
// SQL, columns and version. Create and replace both pass through one function that lets the engine
// accept the SQL and report the columns, and the record is stored only after that succeeds. The
// version feeds the ETag, so a client's conditional GET notices a replacement. The list leaves the
// SQL out, while the GET by id includes it.
Json ViewJson(const View &view, bool with_sql) {
	Json item = Json::object();
	item["id"] = view.id;
	item["name"] = view.name;
	if (with_sql) {
		item["sql"] = view.sql;
	}
	item["column_restricted_for_principal"] = view.column_restricted;
	Json columns = Json::array();
	for (auto &column : view.columns) {
		columns.push_back(ColumnJson(column));
	}
	item["columns"] = columns;
	return item;
}

// The quotes are part of the tag: view 12 at version 3 gives "v12.3", and replacing it gives
// "v12.4".
std::string ViewEtag(const View &view) {
	return "\"v" + std::to_string(view.id) + "." + std::to_string(view.version) + "\"";
}

//! Defines the view in the engine and reads its columns. False (with the answer sent) when
//! the engine refuses the SQL.
bool DefineView(ServerContext &ctx, Catalog &catalog, Schema &schema, View &view, httplib::Response &res) {
	try {
		// OR REPLACE lets create and replace share this statement. It runs with the view's own
		// catalog and schema as context, where unqualified names in the SQL are looked up.
		ctx.engine.ExecuteIn(catalog.name, schema.name,
		                     "CREATE OR REPLACE VIEW " + Qualified(catalog.name, schema.name, view.name) + " AS " +
		                         view.sql);
		// The columns come from querying the finished view, so names and types are those the
		// engine derived and not something the client sent.
		view.columns = ctx.engine.QueryColumns(catalog.name, schema.name,
		                                       "SELECT * FROM " + Qualified(catalog.name, schema.name, view.name));
	} catch (const std::exception &error) {
		SendError(res, 400, "INVALID_VIEW", error.what());
		return false;
	}
	return true;
}

} // namespace

void RegisterViewRoutes(ServerContext &ctx) {
	const std::string base = R"(/federation/catalogs/(-?\d+)/schemas/(-?\d+)/views)";
	// Adds the view's id as the third captured group, after catalog and schema.
	const std::string one = base + R"(/(-?\d+))";

	ctx.Route("GET", base, [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto schema = ctx.model.FindSchema(IdAt(req, 1), IdAt(req, 2));
		if (!schema) {
			SendError(res, 404, "SCHEMA_NOT_FOUND", "no such schema");
			return;
		}
		Json list = Json::array();
		for (auto &entry : schema->views) {
			list.push_back(ViewJson(entry.second, false));
		}
		SendJson(res, 200, list);
	});

	ctx.Route("GET", one, [&ctx](const httplib::Request &req, httplib::Response &res) {
		// Runs before the lookup, so the view and its tag are read as they stand after this call.
		RunViewScript(ctx, IdAt(req, 1), IdAt(req, 2), IdAt(req, 3));
		auto view = ctx.model.FindView(IdAt(req, 1), IdAt(req, 2), IdAt(req, 3));
		if (!view) {
			SendError(res, 404, "VIEW_NOT_FOUND", "no such view");
			return;
		}
		// Checked before the tag, so a protected view gives 403 even to a client that holds the
		// current tag.
		if (view->protected_by_policy) {
			SendError(res, 403, "RELATION_PROTECTED_BY_POLICY", "a row-level policy protects this view");
			return;
		}
		auto etag = ViewEtag(*view);
		if (req.has_header("If-None-Match") && req.get_header_value("If-None-Match") == etag) {
			res.status = 304;
			res.set_header("ETag", etag);
			return;
		}
		res.set_header("ETag", etag);
		SendJson(res, 200, ViewJson(*view, true));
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
		View view;
		view.name = body.value("name", std::string());
		view.sql = body.value("sql", std::string());
		if (view.name.empty() || view.sql.empty()) {
			SendError(res, 400, "INVALID_REQUEST", "a view needs a \"name\" and its \"sql\"");
			return;
		}
		for (auto &entry : schema->views) {
			if (EqualsIgnoreCase(entry.second.name, view.name)) {
				SendError(res, 409, "ALREADY_EXISTS", "\"" + view.name + "\" already exists");
				return;
			}
		}
		// Views and tables share one set of names, so a table's name is refused as well.
		for (auto &entry : schema->tables) {
			if (EqualsIgnoreCase(entry.second.name, view.name)) {
				SendError(res, 409, "ALREADY_EXISTS", "\"" + view.name + "\" already exists");
				return;
			}
		}
		// The name checks must come before this, since OR REPLACE would overwrite an existing view
		// without an error.
		if (!DefineView(ctx, *catalog, *schema, view, res)) {
			return;
		}
		// The id is taken only once the engine has accepted the SQL.
		view.id = ctx.model.NewId();
		schema->views[view.id] = view;
		catalog->version++;
		Json answer = Json::object();
		answer["id"] = view.id;
		SendJson(res, 201, answer);
	});

	ctx.Route("PUT", one, [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto catalog = ctx.model.FindCatalog(IdAt(req, 1));
		auto schema = ctx.model.FindSchema(IdAt(req, 1), IdAt(req, 2));
		auto view = ctx.model.FindView(IdAt(req, 1), IdAt(req, 2), IdAt(req, 3));
		if (!view) {
			SendError(res, 404, "VIEW_NOT_FOUND", "no such view");
			return;
		}
		Json body;
		if (!ReadJsonBody(req, res, body)) {
			return;
		}
		// Work is done on a copy, so when the engine refuses the new SQL the record keeps its old
		// SQL, columns and version.
		View replaced = *view;
		// Just the SQL is taken from the body; a name sent along has no effect.
		replaced.sql = body.value("sql", std::string());
		if (replaced.sql.empty()) {
			SendError(res, 400, "INVALID_REQUEST", "a view needs its \"sql\"");
			return;
		}
		if (!DefineView(ctx, *catalog, *schema, replaced, res)) {
			return;
		}
		// Changes the ETag, without which clients would go on getting 304 for the old definition.
		replaced.version++;
		*view = replaced;
		catalog->version++;
		Json answer = Json::object();
		answer["id"] = view->id;
		SendJson(res, 200, answer);
	});

	ctx.Route("DELETE", one, [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto catalog = ctx.model.FindCatalog(IdAt(req, 1));
		auto schema = ctx.model.FindSchema(IdAt(req, 1), IdAt(req, 2));
		auto view = ctx.model.FindView(IdAt(req, 1), IdAt(req, 2), IdAt(req, 3));
		if (!view) {
			SendError(res, 404, "VIEW_NOT_FOUND", "no such view");
			return;
		}
		// IF EXISTS lets the record be removed even when the engine no longer has the view.
		ctx.engine.Execute("DROP VIEW IF EXISTS " + Qualified(catalog->name, schema->name, view->name));
		// Comes after the DROP, which still needs the view's name.
		schema->views.erase(view->id);
		catalog->version++;
		res.status = 204;
	});
}

} // namespace fake
