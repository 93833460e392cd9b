// Schemas of a catalog: list, create, drop.
#include "context.hpp"
#include "data_types.hpp"

namespace fake {

namespace {

// Three routes keep two records of a schema in step: the one in the engine and the entry in the
// catalog's map. Creating and dropping run the engine statement first and then change the map and
// raise the catalog's version, so a statement that throws leaves the model as it was. Listing
// reads the map alone and does not ask the engine.
Json SchemaJson(const Schema &schema) {
	Json item = Json::object();
	item["id"] = schema.id;
	item["name"] = schema.name;
	return item;
}

} // namespace

void RegisterSchemaRoutes(ServerContext &ctx) {
	const std::string base = R"(/federation/catalogs/(-?\d+)/schemas)";

	ctx.Route("GET", base, [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto catalog = ctx.model.FindCatalog(IdAt(req, 1));
		if (!catalog) {
			SendError(res, 404, "CATALOG_NOT_FOUND", "no such catalog");
			return;
		}
		Json list = Json::array();
		for (auto &entry : catalog->schemas) {
			list.push_back(SchemaJson(entry.second));
		}
		SendJson(res, 200, list);
	});

	ctx.Route("POST", base, [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto catalog = ctx.model.FindCatalog(IdAt(req, 1));
		if (!catalog) {
			SendError(res, 404, "CATALOG_NOT_FOUND", "no such catalog");
			return;
		}
		Json body;
		if (!ReadJsonBody(req, res, body)) {
			return;
		}
		if (!body.contains("name") || !body["name"].is_string() || body["name"].get<std::string>().empty()) {
			SendError(res, 400, "INVALID_REQUEST", "a schema needs a \"name\"");
			return;
		}
		auto name = body["name"].get<std::string>();
		// Checked before the engine is called, so a duplicate gets a 409 and not an engine error.
		if (ctx.model.FindSchemaByName(*catalog, name)) {
			SendError(res, 409, "ALREADY_EXISTS", "schema \"" + name + "\" already exists");
			return;
		}
		ctx.engine.Execute("CREATE SCHEMA " + QuoteIdent(catalog->name) + "." + QuoteIdent(name));
		Schema schema;
		schema.id = ctx.model.NewId();
		schema.name = name;
		catalog->schemas[schema.id] = schema;
		catalog->version++;
		SendJson(res, 201, SchemaJson(schema));
	});

	ctx.Route("DELETE", base + R"(/(-?\d+))", [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto catalog = ctx.model.FindCatalog(IdAt(req, 1));
		auto schema = ctx.model.FindSchema(IdAt(req, 1), IdAt(req, 2));
		if (!catalog || !schema) {
			SendError(res, 404, "SCHEMA_NOT_FOUND", "no such schema");
			return;
		}
		// CASCADE takes the tables and views inside along. The names are read from the model here,
		// so the entry can be erased only after this statement.
		ctx.engine.Execute("DROP SCHEMA " + QuoteIdent(catalog->name) + "." + QuoteIdent(schema->name) + " CASCADE");
		catalog->schemas.erase(schema->id);
		catalog->version++;
		res.status = 204;
	});
}

} // namespace fake
