// What every endpoint family shares: the model, the engine, the object store, the journal and
// the route registration that journals, applies scripted faults and checks the token.
#pragma once

#include "engine.hpp"
#include "journal.hpp"
#include "model.hpp"
#include "object_store.hpp"

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>

namespace fake {

using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

struct ServerContext {
	Model model;
	Engine engine;
	std::unique_ptr<ObjectStore> store;
	Journal journal;
	//! The settings as the server started (after its fixture), for /_control/reset.
	Settings initial_settings;
	std::string endpoint; // "https://127.0.0.1:PORT"
	httplib::Server *http = nullptr;
	//! Set when the server is asked to stop: scripted delays end early instead of holding it up.
	std::atomic<bool> stopping {false};

	//! Registers a handler for a federation or storage path: each request is journaled, may be
	//! answered by a scripted fault, and (unless `open`) must carry an accepted bearer token.
	//! The handler runs holding the model's lock unless `concurrent`: object reads take only what
	//! they need of the model themselves, so that they are served side by side.
	void Route(const std::string &method, const std::string &pattern, Handler handler, bool open = false,
	           bool concurrent = false);
	//! Control paths: neither journaled nor faulted nor token-checked.
	//! `concurrent`: the handler runs without the model's lock, for one that waits on requests that
	//! need it (awaiting a hold).
	void Control(const std::string &method, const std::string &pattern, Handler handler, bool concurrent = false);

	//! The principal behind the request's bearer token, or nullptr.
	const Principal *Authenticate(const httplib::Request &req);
	//! Seconds on the server's clock as URL checks see it.
	int64_t Now() const {
		return NowSeconds() + model.settings.clock_offset_seconds;
	}
	std::string SignUrl(const std::string &method, const std::string &key);
	std::string ExpiryText(int64_t issued);
};

void SendJson(httplib::Response &res, int status, const Json &body);
void SendError(httplib::Response &res, int status, const std::string &code, const std::string &message);
//! The request body as a JSON object; answers 400 and returns false when it is not one.
bool ReadJsonBody(const httplib::Request &req, httplib::Response &res, Json &out);
int64_t IdAt(const httplib::Request &req, size_t index);
//! The table named by the path's catalog, schema and table ids. Answers 404 when there is none,
//! and 403 RELATION_PROTECTED_BY_POLICY for a protected table when `refuse_protected`; returns
//! nullptr whenever it answered.
Table *TableOfPath(ServerContext &ctx, const httplib::Request &req, httplib::Response &res, bool refuse_protected);

// One registration function per endpoint family.
void RegisterIdentityRoutes(ServerContext &ctx);
void RegisterSchemaRoutes(ServerContext &ctx);
void RegisterTableRoutes(ServerContext &ctx);
void RegisterViewRoutes(ServerContext &ctx);
void RegisterSnapshotRoutes(ServerContext &ctx);
void RegisterStagingRoutes(ServerContext &ctx);
void RegisterHistoryRoutes(ServerContext &ctx);
void RegisterQueryRoutes(ServerContext &ctx);
void RegisterStorageRoutes(ServerContext &ctx);
void RegisterControlRoutes(ServerContext &ctx);
void RegisterViewScriptRoutes(ServerContext &ctx);
//! Applies the scripted change due at this GET of the view's definition, if any.
void RunViewScript(ServerContext &ctx, int64_t catalog_id, int64_t schema_id, int64_t view_id);
//! Makes the changes scripted for this request, before it is answered.
void RunRequestScripts(ServerContext &ctx, const std::string &method, const std::string &path);
//! Gives a view new SQL as another client would (new columns, new version and ETag).
void RedefineView(ServerContext &ctx, Catalog &catalog, Schema &schema, View &view, const std::string &sql);

} // namespace fake
