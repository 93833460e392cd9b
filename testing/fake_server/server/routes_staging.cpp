// Staging (upload slots with presigned PUT URLs) and the commit that makes uploaded files part
// of a new snapshot, refused when the writer's base snapshot is no longer current.
#include "context.hpp"
#include "data_types.hpp"
#include "snapshots.hpp"

#include <algorithm>

namespace fake {

namespace {

// Uploads become table data in two steps that share a staging record held in the model. The
// staging route reserves object paths, signs a PUT URL for each and stores the record. The commit
// route finds that record again, checks it against the table, the base snapshot and the uploaded
// objects, inserts the files' rows into the engine in one transaction, and then installs a
// snapshot listing the old and the new files. The record is marked as committed last, so a refused
// commit can be sent again.
std::string StagingExpiryText(ServerContext &ctx, int64_t issued) {
	// Zero means that staging has no lifetime of its own and uses the general expiry text.
	// Otherwise a slot issued at second 1000 with a lifetime of 60 is announced to expire at 1060.
	// Just the announced text depends on this: SignUrl is not given the lifetime.
	auto lifetime = ctx.model.settings.staging_expiry_seconds;
	if (lifetime == 0) {
		return ctx.ExpiryText(issued);
	}
	return Iso8601(issued + lifetime, ctx.model.settings.expiry_utc_offset_minutes);
}

} // namespace

void RegisterStagingRoutes(ServerContext &ctx) {
	const std::string table_path = R"(/federation/catalogs/(-?\d+)/schemas/(-?\d+)/tables/(-?\d+))";

	ctx.Route("POST", table_path + "/files/staging", [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto catalog = ctx.model.FindCatalog(IdAt(req, 1));
		auto schema = ctx.model.FindSchema(IdAt(req, 1), IdAt(req, 2));
		auto table = TableOfPath(ctx, req, res, true);
		if (!table) {
			return;
		}
		Json body;
		if (!ReadJsonBody(req, res, body)) {
			return;
		}
		auto count = body.value("count", int64_t(1));
		if (count < 1 || count > 100) {
			SendError(res, 400, "INVALID_REQUEST", "\"count\" must lie between 1 and 100");
			return;
		}
		Staging staging;
		staging.id = "stg-" + std::to_string(ctx.model.NewId());
		staging.catalog_id = catalog->id;
		staging.schema_id = schema->id;
		staging.table_id = table->id;
		auto issued = NowSeconds();
		Json files = Json::array();
		for (int64_t i = 0; i < count; i++) {
			// The index keeps the slots apart: staging stg-7 with a count of 2 gets keys ending in
			// stg-7-0.parquet and stg-7-1.parquet.
			auto key = TableKeyPrefix(*catalog, *schema, *table) + "/staging/" + staging.id + "-" + std::to_string(i) +
			           ".parquet";
			staging.paths.push_back(ObjectStore::PathOfKey(key));
			Json file = Json::object();
			file["expected_path"] = staging.paths.back();
			file["upload_url"] = ctx.SignUrl("PUT", key);
			file["url_expires_at"] = StagingExpiryText(ctx, issued);
			files.push_back(file);
		}
		// The map receives a copy, so the paths must be complete by now; the commit route accepts
		// no others.
		ctx.model.stagings[staging.id] = staging;
		Json answer = Json::object();
		answer["staging_id"] = staging.id;
		answer["files"] = files;
		SendJson(res, 201, answer);
	});

	ctx.Route("POST", table_path + "/commit", [&ctx](const httplib::Request &req, httplib::Response &res) {
		auto catalog = ctx.model.FindCatalog(IdAt(req, 1));
		auto schema = ctx.model.FindSchema(IdAt(req, 1), IdAt(req, 2));
		auto table = TableOfPath(ctx, req, res, true);
		if (!table) {
			return;
		}
		Json body;
		if (!ReadJsonBody(req, res, body)) {
			return;
		}
		auto staging_it = ctx.model.stagings.find(body.value("staging_id", std::string()));
		// A staging of another table is answered just like an unknown one.
		if (staging_it == ctx.model.stagings.end() || staging_it->second.table_id != table->id) {
			SendError(res, 400, "STAGING_NOT_FOUND", "no such staging for this table");
			return;
		}
		// A reference, so that setting committed below reaches the stored record.
		auto &staging = staging_it->second;
		if (staging.committed) {
			SendError(res, 409, "STAGING_ALREADY_COMMITTED", "this staging was committed already");
			return;
		}
		// A missing base_snapshot_id reads as -1 and is compared like a sent one.
		if (body.value("base_snapshot_id", int64_t(-1)) != table->snapshot.id) {
			SendError(res, 409, "STALE_BASE_SNAPSHOT", "the table moved on to snapshot " +
			                                               std::to_string(table->snapshot.id));
			return;
		}
		if (!body.contains("files") || !body["files"].is_array() || body["files"].empty()) {
			SendError(res, 400, "INVALID_REQUEST", "a commit needs \"files\"");
			return;
		}
		// All files are checked in this loop before the first row is inserted, so one bad file
		// refuses the whole commit.
		std::vector<StoredFile> added;
		for (auto &file : body["files"]) {
			auto path = file.value("path", std::string());
			auto key = ObjectStore::KeyOfPath(path);
			ObjectInfo info;
			if (std::find(staging.paths.begin(), staging.paths.end(), path) == staging.paths.end() ||
			    !ctx.store->Lookup(key, info)) {
				SendError(res, 400, "FILE_NOT_UPLOADED", "no uploaded object at " + path);
				return;
			}
			auto stored = StoreFile(ctx, key);
			// Both numbers are required in effect: a missing one reads as -1, which no real file
			// has.
			if (file.value("row_count", int64_t(-1)) != stored.record_count ||
			    file.value("size_bytes", int64_t(-1)) != stored.size_bytes) {
				SendError(res, 400, "FILE_MISMATCH", "row_count or size_bytes differ from the uploaded object " + path);
				return;
			}
			added.push_back(stored);
		}
		// All files or none: the connection rolls back when a statement of the batch fails.
		auto target = Qualified(catalog->name, schema->name, table->name);
		std::string batch = "BEGIN TRANSACTION;";
		for (auto &file : added) {
			// Turning hive_partitioning off keeps a name=value part of the local path from adding
			// a column to SELECT *, which has to match the table's columns by position.
			batch += "INSERT INTO " + target + " SELECT * FROM read_parquet(" +
			         QuoteLiteral(ctx.store->LocalPath(file.key)) + ", hive_partitioning = false);";
		}
		try {
			ctx.engine.Execute(batch + "COMMIT;");
		} catch (const std::exception &error) {
			SendError(res, 400, "FILE_SCHEMA_MISMATCH", error.what());
			return;
		}
		auto files = table->snapshot.data_files;
		files.insert(files.end(), added.begin(), added.end());
		// Runs after the engine has committed. The existing delete files are carried over
		// unchanged, and the new snapshot's id can be read from the table afterwards.
		InstallSnapshot(ctx, *catalog, *schema, *table, files, table->snapshot.delete_files);
		staging.committed = true;
		Json answer = Json::object();
		answer["new_snapshot_id"] = table->snapshot.id;
		answer["committed_files"] = added.size();
		SendJson(res, 200, answer);
	});
}

} // namespace fake
