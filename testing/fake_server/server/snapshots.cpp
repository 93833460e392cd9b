/*
 * Writes a table's engine rows as Parquet objects and makes them the table's current snapshot.
 * SnapshotFromEngine plans the object keys, has the engine copy the rows, registers each object
 * with StoreFile and hands the list to InstallSnapshot, which takes the snapshot id, totals the
 * rows and writes a manifest if the table uses one. Around a statement, Fingerprint runs first and
 * SnapshotChangedTables afterwards, so that tables whose contents stayed the same keep their
 * snapshot. Installing a snapshot also raises the catalog version.
 */
#include "snapshots.hpp"

#include "data_types.hpp"

#include <sys/stat.h>
#include <zstd.h>

namespace fake {

namespace {

void MakeParents(const std::string &path) {
	// The search starts at 1 to skip the root slash, and the last component is left alone as the
	// file name: "/a/b/c.parquet" creates "/a" and "/a/b". A directory that already exists just
	// makes mkdir fail, which is fine here.
	for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
		mkdir(path.substr(0, pos).c_str(), 0755);
	}
}

void WriteManifest(ServerContext &ctx, const std::string &prefix, Table &table) {
	Json document = Json::object();
	document["snapshot_id"] = table.snapshot.id;
	document["table_id"] = table.id;
	document["row_count_estimate"] = table.snapshot.row_count;
	Json data = Json::array(), deletes = Json::array();
	for (auto &file : table.snapshot.data_files) {
		data.push_back(FileJson(file));
	}
	for (auto &file : table.snapshot.delete_files) {
		deletes.push_back(FileJson(file));
	}
	document["data_files"] = data;
	document["delete_files"] = deletes;
	auto text = document.dump();
	// One frame that declares its content size, as the format requires.
	std::string frame(ZSTD_compressBound(text.size()), '\0');
	auto size = ZSTD_compress(&frame[0], frame.size(), text.data(), text.size(), 3);
	if (ZSTD_isError(size)) {
		throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(size));
	}
	// The buffer was sized for the worst case, so it is cut to the bytes really written before it
	// is stored.
	frame.resize(size);
	auto key = prefix + "/snap-" + std::to_string(table.snapshot.id) + "/manifest.json.zst";
	ctx.store->Put(key, frame);
	// Set only after Put returns, so the key is not recorded if storing throws.
	table.snapshot.manifest_key = key;
}

} // namespace

std::string TableKeyPrefix(const Catalog &catalog, const Schema &schema, const Table &table) {
	return "brevora-fake/warehouse/c" + std::to_string(catalog.id) + "/s" + std::to_string(schema.id) + "/t" +
	       std::to_string(table.id);
}

StoredFile StoreFile(ServerContext &ctx, const std::string &key) {
	auto info = ctx.store->Register(key);
	StoredFile file;
	file.key = key;
	file.path = ObjectStore::PathOfKey(key);
	file.size_bytes = info.size;
	auto local = ctx.store->LocalPath(key);
	// Row count and statistics are read back from the written object, so the file must be complete
	// before StoreFile is called.
	file.record_count = ctx.engine.CountParquetRows(local);
	file.column_stats = ctx.engine.ColumnStats(local);
	return file;
}

void InstallSnapshot(ServerContext &ctx, Catalog &catalog, Schema &schema, Table &table,
                     std::vector<StoredFile> files, std::vector<StoredFile> deletes) {
	// Starting from an empty Snapshot drops the old file lists and manifest key. The table's
	// signable_paths are not cleared here, so paths of earlier snapshots stay in the set.
	table.snapshot = Snapshot();
	table.snapshot.id = ctx.model.next_snapshot_id++;
	int64_t rows = 0;
	for (auto &file : files) {
		rows += file.record_count;
		table.signable_paths.insert(file.path);
	}
	for (auto &file : deletes) {
		// Rows of delete files count against the total: data files of 100 and 50 rows with a
		// delete file of 20 give 130. A negative result is stored as 0.
		rows -= file.record_count;
		table.signable_paths.insert(file.path);
	}
	table.snapshot.row_count = rows < 0 ? 0 : rows;
	table.snapshot.data_files = std::move(files);
	table.snapshot.delete_files = std::move(deletes);
	// Must follow the assignments above, because the manifest is built from table.snapshot.
	if (table.use_manifest) {
		WriteManifest(ctx, TableKeyPrefix(catalog, schema, table), table);
	}
	catalog.version++;
}

void SnapshotFromEngine(ServerContext &ctx, Catalog &catalog, Schema &schema, Table &table) {
	auto source = Qualified(catalog.name, schema.name, table.name);
	auto total = ctx.engine.Query("SELECT count(*) FROM " + source)->GetValue(0, 0).GetValue<int64_t>();
	int parts = table.files_per_snapshot < 1 ? 1 : table.files_per_snapshot;
	// Only peeks at the next id. InstallSnapshot takes the same one below, so no other snapshot
	// may be installed in between or the keys would carry the wrong number.
	auto prefix = TableKeyPrefix(catalog, schema, table) + "/snap-" + std::to_string(ctx.model.next_snapshot_id);
	// Rounds up so that the parts cover every row: 10 rows in 4 parts give 3 per file.
	int64_t per_file = (total + parts - 1) / parts;
	std::vector<std::string> keys, locals;
	for (int part = 0; part < parts; part++) {
		// Rounding up can leave later parts without rows: 5 rows in 4 parts give 2 per file, and
		// part 3 would start at row 6. Part 0 is always kept, so an empty table still gets one
		// file.
		if (part > 0 && part * per_file >= total) {
			break;
		}
		keys.push_back(prefix + "/data-" + std::to_string(part) + ".parquet");
		locals.push_back(ctx.store->LocalPath(keys.back()));
		MakeParents(locals.back());
	}
	ctx.engine.CopyInParts(source, per_file, locals);
	std::vector<StoredFile> files;
	for (auto &key : keys) {
		files.push_back(StoreFile(ctx, key));
	}
	InstallSnapshot(ctx, catalog, schema, table, std::move(files), {});
}

Fingerprints Fingerprint(ServerContext &ctx, Catalog &catalog) {
	Fingerprints out;
	for (auto &schema : catalog.schemas) {
		for (auto &table : schema.second.tables) {
			// Summing the row hashes makes the result independent of row order. The sum is NULL
			// for an empty table, hence the coalesce, and it can exceed 64 bits, hence the text.
			auto result = ctx.engine.Query("SELECT count(*), coalesce(sum(hash(t)), 0)::VARCHAR FROM " +
			                               Qualified(catalog.name, schema.second.name, table.second.name) + " t");
			out[table.first] = {result->GetValue(0, 0).GetValue<int64_t>(), result->GetValue(1, 0).ToString()};
		}
	}
	return out;
}

void SnapshotChangedTables(ServerContext &ctx, Catalog &catalog, Fingerprints &before) {
	auto after = Fingerprint(ctx, catalog);
	for (auto &schema : catalog.schemas) {
		for (auto &table : schema.second.tables) {
			auto it = before.find(table.first);
			// A table with no earlier fingerprint was created in the meantime and needs its first
			// snapshot.
			if (it == before.end() || it->second != after[table.first]) {
				SnapshotFromEngine(ctx, catalog, schema.second, table.second);
			}
		}
	}
}

void RefreshColumns(ServerContext &ctx, Catalog &catalog, Schema &schema, Table &table) {
	auto columns = ctx.engine.TableColumns(catalog.name, schema.name, table.name);
	for (auto &column : columns) {
		for (auto &old : table.columns) {
			// Matched by exact name, so a renamed column does not inherit its old description.
			if (old.name == column.name) {
				column.description = old.description;
				column.has_description = old.has_description;
			}
		}
	}
	table.columns = std::move(columns);
}

std::string SnapshotEtag(ServerContext &ctx, const Table &table) {
	// Table 3 at snapshot 12 gives "t3.12", or "t3.12-s0" without storage access, so switching
	// that setting changes the validator even when the data has not changed.
	auto tag = "t" + std::to_string(table.id) + "." + std::to_string(table.snapshot.id);
	if (!ctx.model.settings.storage_access) {
		// The account may not read the files directly: the validator says so.
		tag += "-s0";
	}
	return "\"" + tag + "\"";
}

Json FileJson(const StoredFile &file) {
	Json out = Json::object();
	out["path"] = file.path;
	out["size_bytes"] = file.size_bytes;
	out["record_count"] = file.record_count;
	out["column_stats"] = file.column_stats;
	return out;
}

Json ColumnJson(const Column &column) {
	Json out = Json::object();
	out["name"] = column.name;
	out["type_name"] = column.type_name;
	out["data_type"] = column.data_type;
	out["nullable"] = column.nullable;
	if (column.has_description) {
		out["description"] = column.description;
	}
	return out;
}

} // namespace fake
