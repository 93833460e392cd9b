// Query history: clients register a statement and later report how it ended.
#include "context.hpp"

namespace fake {

void RegisterHistoryRoutes(ServerContext &ctx) {
	// The first captured number is the catalog id; the finish route appends a second one for the
	// query id. Both patterns accept negative ids.
	const std::string base = R"(/federation/catalogs/(-?\d+)/queries)";

	ctx.Route("POST", base, [&ctx](const httplib::Request &req, httplib::Response &res) {
		if (!ctx.model.FindCatalog(IdAt(req, 1))) {
			SendError(res, 404, "CATALOG_NOT_FOUND", "no such catalog");
			return;
		}
		Json body;
		// ReadJsonBody is handed the response as well, so a failed read needs only a return here.
		if (!ReadJsonBody(req, res, body)) {
			return;
		}
		if (!body.contains("text") || !body["text"].is_string()) {
			SendError(res, 400, "INVALID_REQUEST", "a query needs its \"text\"");
			return;
		}
		HistoryEntry entry;
		entry.id = ctx.model.NewId();
		entry.catalog_id = IdAt(req, 1);
		entry.text = body["text"].get<std::string>();
		entry.source = "client";
		ctx.model.history.push_back(entry);
		Json answer = Json::object();
		answer["query_id"] = entry.id;
		SendJson(res, 201, answer);
	});

	ctx.Route("POST", base + R"(/(-?\d+)/finish)", [&ctx](const httplib::Request &req, httplib::Response &res) {
		Json body;
		if (!ReadJsonBody(req, res, body)) {
			return;
		}
		for (auto &entry : ctx.model.history) {
			// Both ids must match, so a query asked for under another catalog gets 404.
			if (entry.id == IdAt(req, 2) && entry.catalog_id == IdAt(req, 1)) {
				// This is checked before the status, so a repeated finish gets 409 even when its
				// status is invalid.
				if (entry.finished) {
					SendError(res, 409, "ALREADY_FINISHED", "this query was finished already");
					return;
				}
				auto status = body.value("status", std::string());
				if (status != "success" && status != "error") {
					SendError(res, 400, "INVALID_REQUEST", "\"status\" must be \"success\" or \"error\"");
					return;
				}
				// Nothing is stored until the status has been accepted, so a refused report can be
				// sent again.
				entry.finished = true;
				entry.finish = body;
				res.status = 204;
				return;
			}
		}
		SendError(res, 404, "QUERY_NOT_FOUND", "no such query");
	});
}

} // namespace fake
