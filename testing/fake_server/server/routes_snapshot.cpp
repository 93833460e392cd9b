// A table's current snapshot (conditional GET, inline file lists or a manifest) and the
// signing of its object paths.
#include "context.hpp"
#include "snapshots.hpp"

namespace fake {

namespace {

// A table's snapshot is described as JSON in one of three shapes: empty file lists when storage
// access is off, a signed manifest URL when the snapshot has a manifest, or the files inline. The
// snapshot route answers with this description, or with 304 when the client already holds the same
// tag. The signing route then turns object paths into URLs, limited to paths recorded as signable
// for that table.
Json SnapshotJson(ServerContext &ctx, const Table &table) {
	auto &snapshot = table.snapshot;
	Json body = Json::object();
	body["snapshot_id"] = snapshot.id;
	body["row_count_estimate"] = snapshot.row_count;
	body["catalog_version_etag"] = SnapshotEtag(ctx, table);
	Json columns = Json::array();
	for (auto &column : table.columns) {
		Json item = Json::object();
		item["name"] = column.name;
		item["data_type"] = column.data_type;
		columns.push_back(item);
	}
	Json schema = Json::object();
	schema["columns"] = columns;
	body["table_schema"] = schema;
	if (!ctx.model.settings.storage_access) {
		// Without direct storage access the server hands out no files at all.
		body["data_files"] = Json::array();
		body["delete_files"] = Json::array();
		return body;
	}
	// A manifest replaces the inline lists: this shape has no data_files or delete_files keys at
	// all.
	if (!snapshot.manifest_key.empty()) {
		ObjectInfo info;
		ctx.store->Lookup(snapshot.manifest_key, info);
		body["manifest_url"] = ctx.SignUrl("GET", snapshot.manifest_key);
		body["manifest_format"] = "json-zst";
		body["manifest_size_bytes"] = info.size;
		return body;
	}
	Json data = Json::array(), deletes = Json::array();
	for (auto &file : snapshot.data_files) {
		data.push_back(FileJson(file));
	}
	for (auto &file : snapshot.delete_files) {
		deletes.push_back(FileJson(file));
	}
	body["data_files"] = data;
	body["delete_files"] = deletes;
	return body;
}

} // namespace

void RegisterSnapshotRoutes(ServerContext &ctx) {
	const std::string table_path = R"(/federation/catalogs/(-?\d+)/schemas/(-?\d+)/tables/(-?\d+))";

	ctx.Route("GET", table_path + "/snapshot", [&ctx](const httplib::Request &req, httplib::Response &res) {
		// TableOfPath sends the refusal itself when it returns null, so the handler just leaves.
		auto table = TableOfPath(ctx, req, res, true);
		if (!table) {
			return;
		}
		// The body carries the same tag as catalog_version_etag, so a client can send back either
		// one.
		auto etag = SnapshotEtag(ctx, *table);
		// Set before the comparison, so that a 304 carries the tag too.
		res.set_header("ETag", etag);
		if (req.has_header("If-None-Match") && req.get_header_value("If-None-Match") == etag) {
			res.status = 304;
			return;
		}
		SendJson(res, 200, SnapshotJson(ctx, *table));
	});

	ctx.Route("POST", table_path + "/sign-files", [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto table = TableOfPath(ctx, req, res, true);
		if (!table) {
			return;
		}
		auto &settings = ctx.model.settings;
		// This refusal comes before the body is read, so a malformed body gets the 403 as well.
		if (!settings.storage_access) {
			SendError(res, 403, "CLIENT_STORAGE_ACCESS_DENIED", "this account may not read object storage directly");
			return;
		}
		Json body;
		if (!ReadJsonBody(req, res, body)) {
			return;
		}
		// The snapshot_id has to be an integer, but which paths get signed is decided by
		// signable_paths and not by its value.
		if (!body.contains("paths") || !body["paths"].is_array() || !body.contains("snapshot_id") ||
		    !body["snapshot_id"].is_number_integer()) {
			SendError(res, 400, "INVALID_REQUEST", "sign-files needs \"snapshot_id\" and \"paths\"");
			return;
		}
		auto &paths = body["paths"];
		// The limit itself is still accepted: with a maximum of 100, 100 paths pass and 101 are
		// refused as a whole.
		if (static_cast<int64_t>(paths.size()) > settings.sign_files_max_batch) {
			Json error = Json::object();
			error["code"] = "SIGN_FILES_BATCH_TOO_LARGE";
			error["message"] = "too many paths in one request";
			Json context = Json::object();
			context["max"] = settings.sign_files_max_batch;
			error["context"] = context;
			SendJson(res, 400, error);
			return;
		}
		// One clock reading serves the whole batch, so the url_expires_at texts all count from the
		// same moment.
		auto issued = NowSeconds();
		Json urls = Json::array();
		for (auto &path_value : paths) {
			if (!path_value.is_string()) {
				continue;
			}
			auto path = path_value.get<std::string>();
			auto key = ObjectStore::KeyOfPath(path);
			ObjectInfo info;
			// Paths that never belonged to this table are left out: the caller notices.
			if (!table->signable_paths.count(path) || !ctx.store->Lookup(key, info)) {
				continue;
			}
			Json item = Json::object();
			// The answer can be shorter than the request, so entries are matched by this path and
			// not by position.
			item["path"] = path;
			item["url"] = ctx.SignUrl("GET", key);
			item["url_expires_at"] = ctx.ExpiryText(issued);
			if (settings.sign_files_metadata) {
				item["etag"] = info.etag;
				item["last_modified"] = Iso8601(info.last_modified);
				item["size_bytes"] = info.size;
			}
			urls.push_back(item);
		}
		Json answer = Json::object();
		answer["urls"] = urls;
		SendJson(res, 200, answer);
	});
}

} // namespace fake
