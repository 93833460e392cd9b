// Scripted changes: tests tell the server how a view changes between the GETs of its definition,
// or that another client creates a table just before a given request, so that a single client
// session sees the change between two statements.
#include "context.hpp"
#include "data_types.hpp"
#include "fixture.hpp"
#include "snapshots.hpp"

namespace fake {

// The engine runs the new definition first, so SQL it rejects throws before the model changes. The
// columns are then read through the view itself, and both the view and catalog versions rise.
void RedefineView(ServerContext &ctx, Catalog &catalog, Schema &schema, View &view, const std::string &sql) {
	ctx.engine.ExecuteIn(catalog.name, schema.name,
	                     "CREATE OR REPLACE VIEW " + Qualified(catalog.name, schema.name, view.name) + " AS " + sql);
	view.sql = sql;
	view.columns = ctx.engine.QueryColumns(catalog.name, schema.name,
	                                       "SELECT * FROM " + Qualified(catalog.name, schema.name, view.name));
	view.version++;
	catalog.version++;
}

void RunViewScript(ServerContext &ctx, int64_t catalog_id, int64_t schema_id, int64_t view_id) {
	auto script = ctx.model.view_scripts.find(view_id);
	if (script == ctx.model.view_scripts.end()) {
		return;
	}
	// Counts once per call, before any step is looked at, and only for views that have a script.
	// Several steps may name the same at_get; they run in list order.
	auto get = ++script->second.gets;
	auto catalog = ctx.model.FindCatalog(catalog_id);
	auto schema = ctx.model.FindSchema(catalog_id, schema_id);
	for (auto &step : script->second.steps) {
		// Looked up again for each step, because an earlier step may have dropped the view and
		// left the pointer dangling.
		auto view = ctx.model.FindView(catalog_id, schema_id, view_id);
		if (step.at_get != get || !view) {
			continue;
		}
		// A negative value means the step leaves the protection as it is.
		if (step.protect >= 0) {
			view->protected_by_policy = step.protect == 1;
		}
		if (step.has_sql) {
			RedefineView(ctx, *catalog, *schema, *view, step.sql);
		}
		// Comes after the redefinition, so a step with both ends with the view gone. The name is
		// read before the erase, which destroys the view.
		if (step.drop) {
			ctx.engine.Execute("DROP VIEW IF EXISTS " + Qualified(catalog->name, schema->name, view->name));
			schema->views.erase(view_id);
			catalog->version++;
		}
	}
}

void RunRequestScripts(ServerContext &ctx, const std::string &method, const std::string &path) {
	for (auto &step : ctx.model.request_scripts) {
		// The order of the tests matters: seen rises only when method and path both match.
		// Counting from 0, a step with at 2 skips the first match, runs on the second and never
		// runs again.
		if (step.method != method || step.path != path || ++step.seen != step.at) {
			continue;
		}
		if (step.settings.is_object()) {
			ApplySettings(ctx, step.settings);
		}
		auto catalog = ctx.model.FindCatalogByName(step.catalog);
		// An unknown catalog or schema skips the table and the SQL without an error; the settings
		// above have been applied by then.
		auto schema = catalog ? ctx.model.FindSchemaByName(*catalog, step.schema) : nullptr;
		// The table is added before the SQL runs, so the SQL can already use it.
		if (schema && !step.table.is_null()) {
			AddTable(ctx, *catalog, *schema, step.table);
		}
		if (schema && !step.sql.empty()) {
			// Taken after AddTable, so the comparison covers only what the SQL changes.
			auto before = Fingerprint(ctx, *catalog);
			ctx.engine.ExecuteIn(catalog->name, schema->name, step.sql);
			SnapshotChangedTables(ctx, *catalog, before);
		}
	}
}

void RegisterViewScriptRoutes(ServerContext &ctx) {
	// [{method, path, at, catalog?, schema?, table?, sql?, settings?}]; replaces any earlier request script.
	ctx.Control("POST", "/_control/request_script", [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto body = Json::parse(req.body);
		std::vector<RequestScriptStep> steps;
		for (auto &item : body) {
			RequestScriptStep step;
			step.method = item.at("method").get<std::string>();
			step.path = item.at("path").get<std::string>();
			step.at = item.at("at").get<int64_t>();
			step.catalog = item.value("catalog", std::string());
			step.schema = item.value("schema", std::string("main"));
			step.table = item.value("table", Json());
			step.sql = item.value("sql", std::string());
			step.settings = item.value("settings", Json());
			steps.push_back(step);
		}
		// Assigned only once the whole body has been read, so a malformed item throws and leaves
		// the earlier script in place. An empty array clears it.
		ctx.model.request_scripts = steps;
		res.status = 204;
	});

	// {catalog, schema?, view, steps: [{at_get, sql?, drop?, protected?}]}; replaces any earlier script.
	ctx.Control("POST", "/_control/view_script", [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto body = Json::parse(req.body);
		auto catalog = ctx.model.FindCatalogByName(body.at("catalog").get<std::string>());
		auto schema = catalog ? ctx.model.FindSchemaByName(*catalog, body.value("schema", std::string("main")))
		                      : nullptr;
		if (!schema) {
			throw std::invalid_argument("no such schema");
		}
		for (auto &entry : schema->views) {
			if (!EqualsIgnoreCase(entry.second.name, body.at("view").get<std::string>())) {
				continue;
			}
			ViewScript script;
			for (auto &item : body.at("steps")) {
				ViewScriptStep step;
				step.at_get = item.at("at_get").get<int64_t>();
				// Kept apart from the text, so that a step without "sql" can be told from one that
				// supplies it.
				step.has_sql = item.contains("sql");
				step.sql = item.value("sql", std::string());
				step.drop = item.value("drop", false);
				// Without the key, protect keeps its default instead of becoming 0, which would
				// switch protection off.
				if (item.contains("protected")) {
					step.protect = item["protected"].get<bool>() ? 1 : 0;
				}
				script.steps.push_back(step);
			}
			// Stored under the view's id, which is what RunViewScript looks up. The fresh script
			// replaces the old count of GETs along with the steps.
			ctx.model.view_scripts[entry.first] = script;
			res.status = 204;
			return;
		}
		throw std::invalid_argument("no such view");
	});
}

} // namespace fake
