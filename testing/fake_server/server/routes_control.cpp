// The control interface for tests, under /_control/: the journal, scripted faults, settings,
// object access counts, query history, model state, and changes made "by another client".
#include "connections.hpp"
#include "context.hpp"
#include "data_types.hpp"
#include "fixture.hpp"
#include "query_policies.hpp"
#include "snapshots.hpp"

namespace fake {

namespace {

// Walks the whole model, catalog by catalog. The fixture, SQL, table and view routes answer with
// it too, so a test sees the result of its change without a second request.
Json StateJson(ServerContext &ctx) {
	Json catalogs = Json::array();
	for (auto &catalog_entry : ctx.model.catalogs) {
		auto &catalog = catalog_entry.second;
		Json schemas = Json::array();
		for (auto &schema_entry : catalog.schemas) {
			auto &schema = schema_entry.second;
			// Starting from Json::array() makes an empty list come out as [] rather than null.
			Json tables = Json::array(), views = Json::array();
			for (auto &table_entry : schema.tables) {
				auto &table = table_entry.second;
				Json files = Json::array(), deletes = Json::array();
				for (auto &file : table.snapshot.data_files) {
					files.push_back(file.path);
				}
				for (auto &file : table.snapshot.delete_files) {
					deletes.push_back(file.path);
				}
				Json columns = Json::array();
				for (auto &column : table.columns) {
					columns.push_back(column.name);
				}
				tables.push_back({{"id", table.id},
				                  {"name", table.name},
				                  {"columns", columns},
				                  {"snapshot_id", table.snapshot.id},
				                  {"etag", SnapshotEtag(ctx, table)},
				                  {"row_count", table.snapshot.row_count},
				                  {"data_files", files},
				                  {"delete_files", deletes},
				                  {"manifest_path", table.snapshot.manifest_key.empty()
				                                        ? ""
				                                        : ObjectStore::PathOfKey(table.snapshot.manifest_key)},
				                  {"protected", table.protected_by_policy}});
			}
			for (auto &view_entry : schema.views) {
				views.push_back({{"id", view_entry.second.id},
				                 {"name", view_entry.second.name},
				                 {"sql", view_entry.second.sql},
				                 {"version", view_entry.second.version}});
			}
			schemas.push_back({{"id", schema.id}, {"name", schema.name}, {"tables", tables}, {"views", views}});
		}
		catalogs.push_back({{"id", catalog.id}, {"name", catalog.name}, {"schemas", schemas}});
	}
	return {{"endpoint", ctx.endpoint}, {"catalogs", catalogs}};
}

Catalog &CatalogNamed(ServerContext &ctx, const Json &body) {
	// A missing "catalog" makes at() throw, and an unknown name throws below, so callers can use
	// the returned reference without a check. It points into the model, so changes made through it
	// stay.
	auto catalog = ctx.model.FindCatalogByName(body.at("catalog").get<std::string>());
	if (!catalog) {
		throw std::invalid_argument("no catalog named " + body["catalog"].dump());
	}
	return *catalog;
}

} // namespace

// The handlers keep a reference to ctx, which must outlive them. Most report bad input by
// throwing, from JSON parsing, at() or std::invalid_argument, instead of writing an error response
// themselves.
void RegisterControlRoutes(ServerContext &ctx) {
	ctx.Control("GET", "/_control/journal", [&ctx](const httplib::Request &, httplib::Response &res) {
		SendJson(res, 200, ctx.journal.ToJson());
	});
	ctx.Control("DELETE", "/_control/journal", [&ctx](const httplib::Request &, httplib::Response &res) {
		ctx.journal.Clear();
		res.status = 204;
	});

	ctx.Control("POST", "/_control/faults", [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto body = Json::parse(req.body);
		// A single fault may be sent as a bare object; it is wrapped so that both forms take the
		// same loop. Faults are added one by one, so an exception partway leaves the earlier ones
		// in place.
		for (auto &spec : body.is_array() ? body : Json::array({body})) {
			ctx.journal.AddFault(FaultFromJson(spec));
		}
		res.status = 204;
	});
	ctx.Control("DELETE", "/_control/faults", [&ctx](const httplib::Request &, httplib::Response &res) {
		ctx.journal.ClearFaults();
		res.status = 204;
	});

	// A held request is in the journal before it waits, so a test that saw it held knows exactly
	// how far the client got. Awaiting runs outside the model's lock: the requests it waits for
	// need that lock to get as far as the hold.
	ctx.Control("POST", "/_control/holds/await", [&ctx](const httplib::Request &req, httplib::Response &res) {
		// The body is optional: without one, or without "timeout_ms", the wait is limited to 10000
		// milliseconds.
		auto body = req.body.empty() ? Json::object() : Json::parse(req.body);
		Json answer = Json::object();
		answer["held"] = ctx.journal.AwaitHeld(body.value("timeout_ms", int64_t(10000)));
		SendJson(res, 200, answer);
	}, true);
	// Registered with the same trailing true as the await route, so a release does not need the
	// model's lock either.
	ctx.Control("POST", "/_control/holds/release", [&ctx](const httplib::Request &, httplib::Response &res) {
		ctx.journal.ReleaseHolds();
		res.status = 204;
	}, true);

	ctx.Control("POST", "/_control/settings", [&ctx](const httplib::Request &req, httplib::Response &res) {
		ApplySettings(ctx, Json::parse(req.body));
		res.status = 204;
	});

	// Between the tests of a suite that shares one server: settings as at start-up, no faults,
	// an empty journal. Catalog changes stay.
	ctx.Control("POST", "/_control/reset", [&ctx](const httplib::Request &, httplib::Response &res) {
		// The start-up settings are copied, so later changes to the live settings do not alter
		// them. Query history and object access counts are not reset here; a test that reads them
		// should compare with values taken at its start.
		ctx.model.settings = ctx.initial_settings;
		ctx.journal.ClearFaults();
		ctx.journal.Clear();
		res.status = 204;
	});

	ctx.Control("GET", "/_control/objects", [&ctx](const httplib::Request &, httplib::Response &res) {
		Json list = Json::array();
		// Objects() returns a copy that lives for the whole loop, so the list is one consistent
		// moment even while other requests add to the counts.
		for (auto &entry : ctx.store->Objects()) {
			list.push_back({{"path", ObjectStore::PathOfKey(entry.first)},
			                {"size", entry.second.size},
			                {"etag", entry.second.etag},
			                {"gets", entry.second.gets},
			                {"heads", entry.second.heads},
			                {"puts", entry.second.puts}});
		}
		SendJson(res, 200, list);
	});

	ctx.Control("GET", "/_control/history", [&ctx](const httplib::Request &, httplib::Response &res) {
		Json list = Json::array();
		// Entries appear in the order they were registered. For a finished query, "finish" holds
		// the whole body the client sent to the finish route.
		for (auto &entry : ctx.model.history) {
			list.push_back({{"query_id", entry.id},
			                {"catalog_id", entry.catalog_id},
			                {"text", entry.text},
			                {"source", entry.source},
			                {"finished", entry.finished},
			                {"finish", entry.finish}});
		}
		SendJson(res, 200, list);
	});

	// The accepted count is read through a static call, so this handler needs no ctx.
	ctx.Control("GET", "/_control/connections", [](const httplib::Request &, httplib::Response &res) {
		SendJson(res, 200, {{"accepted", ConnectionThreads::Accepted()}});
	});
	ctx.Control("GET", "/_control/state", [&ctx](const httplib::Request &, httplib::Response &res) {
		SendJson(res, 200, StateJson(ctx));
	});

	ctx.Control("POST", "/_control/fixture", [&ctx](const httplib::Request &req, httplib::Response &res) {
		LoadFixture(ctx, Json::parse(req.body));
		SendJson(res, 200, StateJson(ctx));
	});

	// SQL run as another client would: tables whose rows change get a new snapshot.
	ctx.Control("POST", "/_control/sql", [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto body = Json::parse(req.body);
		auto &catalog = CatalogNamed(ctx, body);
		// The fingerprint has to be taken before the SQL runs, since it is what the changed tables
		// are found against afterwards.
		auto before = Fingerprint(ctx, catalog);
		ctx.engine.ExecuteIn(catalog.name, body.value("schema", std::string("main")), body.at("sql").get<std::string>());
		SnapshotChangedTables(ctx, catalog, before);
		// Tables the SQL created are still unknown to the model at this point; this adds them
		// along with their first snapshot.
		AdoptCreatedTables(ctx, catalog);
		SendJson(res, 200, StateJson(ctx));
	});

	// Per-table switches: protection, manifest use, file layout; "resnapshot" forces a new
	// snapshot of the same rows.
	ctx.Control("POST", "/_control/table", [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto body = Json::parse(req.body);
		Catalog *catalog = nullptr;
		Schema *schema = nullptr;
		// The lookup also fills in the catalog and schema that own the table. Both pointers are
		// used only after the check below has ruled out a miss.
		auto table = ctx.model.FindTableByName(body.at("catalog").get<std::string>(),
		                                       body.value("schema", std::string("main")),
		                                       body.at("table").get<std::string>(), &catalog, &schema);
		if (!table) {
			throw std::invalid_argument("no such table");
		}
		if (body.contains("rename_to")) {
			auto to = body["rename_to"].get<std::string>();
			// The engine is renamed first, while the model still holds the old name that the
			// statement needs. If this throws, the model keeps that name and the two still agree.
			ctx.engine.Execute("ALTER TABLE " + Qualified(catalog->name, schema->name, table->name) + " RENAME TO " +
			                   QuoteIdent(to));
			table->name = to;
			// Only a rename raises the catalog version directly in this handler; the table keeps
			// its id.
			catalog->version++;
		}
		// The current value serves as the default, so a switch the request leaves out stays as it
		// was.
		table->protected_by_policy = body.value("protected", table->protected_by_policy);
		table->row_predicate = body.value("row_predicate", table->row_predicate);
		table->column_restricted = body.value("column_restricted", table->column_restricted);
		if (body.contains("masked_columns")) {
			// The given list replaces the whole set: an empty array unmasks every column, and
			// repeated names collapse into one.
			table->masked_columns = body["masked_columns"].get<std::set<std::string>>();
		}
		// Naming "manifest" or "files_per_snapshot" counts as a layout change even when the value
		// stays the same. A request with only "protected" leaves the snapshot alone, and so does
		// "resnapshot": false on its own.
		bool layout = body.contains("manifest") || body.contains("files_per_snapshot") || body.value("resnapshot", false);
		table->use_manifest = body.value("manifest", table->use_manifest);
		table->files_per_snapshot = body.value("files_per_snapshot", table->files_per_snapshot);
		// The snapshot comes after both layout fields are assigned, so it is taken with the new
		// values in place. With {"files_per_snapshot": 3}, that field becomes 3, use_manifest
		// stays unchanged and one new snapshot is made.
		if (layout) {
			SnapshotFromEngine(ctx, *catalog, *schema, *table);
		}
		SendJson(res, 200, StateJson(ctx));
	});

	ctx.Control("POST", "/_control/view", [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto body = Json::parse(req.body);
		auto &catalog = CatalogNamed(ctx, body);
		auto schema = ctx.model.FindSchemaByName(catalog, body.value("schema", std::string("main")));
		if (!schema) {
			throw std::invalid_argument("no such schema");
		}
		for (auto &entry : schema->views) {
			auto &view = entry.second;
			// View names match without regard to case, and the first match ends the request, so
			// the exception after the loop is reached only when nothing matched.
			if (EqualsIgnoreCase(view.name, body.at("view").get<std::string>())) {
				view.protected_by_policy = body.value("protected", view.protected_by_policy);
				// Without "sql" only the protection flag can change, and the view's definition is
				// left alone.
				if (body.contains("sql")) {
					RedefineView(ctx, catalog, *schema, view, body["sql"].get<std::string>());
				}
				SendJson(res, 200, StateJson(ctx));
				return;
			}
		}
		throw std::invalid_argument("no such view");
	});
}

} // namespace fake
