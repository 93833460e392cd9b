/*
 * Turns a bound table into the file list its scan will read. The cached listing's ETag makes the
 * snapshot request conditional, and the answer then leads to a list without files that is marked
 * for the server, an error that asks for a new bind, or a real list. Files come inline with the
 * snapshot or from a manifest, which is cached by snapshot id and fetched only when the scan reads
 * locally. The listing cache, the manifest cache and the new scan state must stay consistent, so
 * failures erase the cached listing before they propagate.
 */
#include "scan/brevora_snapshot_listing.hpp"

#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_server_errors.hpp"
#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_schema_entry.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "scan/brevora_manifest_reader.hpp"
#include "scan/brevora_multi_file_list.hpp"
#include "scan/brevora_table_invalidation.hpp"
#include "write/brevora_client_state.hpp"
#include "history/brevora_query_history.hpp"

#include "duckdb/common/exception.hpp"

namespace duckdb {

bool ETagWithdrawsStorageAccess(const string &etag) {
	static const string marker = "-s0";
	size_t position = etag.find(marker);
	while (position != string::npos) {
		size_t after = position + marker.size();
		if (after == etag.size() || etag[after] == '-' || etag[after] == '"') {
			return true;
		}
		// The search goes on after a rejected hit: in "t5.7-s01-s0" the first marker is followed
		// by a digit, and the second one, at the end, counts.
		position = etag.find(marker, position + 1);
	}
	return false;
}

// Invalidates the schema's cached tables before throwing, so that the next bind does not meet the
// same stale columns or table id. Without a table entry there is no schema to reach, and it just
// throws.
[[noreturn]] static void RaiseCatalogRefreshed(BrevoraScanInfo &scan_info, const string &reason) {
	if (scan_info.table_entry) {
		BrevoraSchemaEntry::InvalidateTables(scan_info.table_entry->ParentSchema().Cast<BrevoraSchemaEntry>());
	}
	ThrowCatalogRefreshed(reason);
}

static const char *const COLUMNS_CHANGED = "Brevora table schema changed on the server (columns added or dropped)";

// Order and case do not matter: (id, Name) equals (NAME, ID). With equal counts, checking one
// direction is enough as long as the names within a list differ.
static bool SameColumnSet(const vector<string> &bound, const vector<string> &listed) {
	if (bound.size() != listed.size()) {
		return false;
	}
	case_insensitive_set_t names(listed.begin(), listed.end());
	for (auto &name : bound) {
		if (!names.count(name)) {
			return false;
		}
	}
	return true;
}

// Builds a list with no files and snapshot id 0. `routed_to_server` is what tells this apart from
// a table that is really empty, so it must be set before the list is used. The table's caches are
// dropped as well, since what they hold was obtained for direct reads.
static shared_ptr<BrevoraMultiFileList> ProtectedList(ClientContext &context, shared_ptr<BrevoraScanInfo> scan_info,
                                                      shared_ptr<BrevoraScanState> &scan_state) {
	scan_info->protected_by_policy = true;
	InvalidateTableCaches(context, scan_info->client, scan_info->catalog_id, scan_info->schema_id,
	                      scan_info->table_id);
	MarkProtectedRelationRead(context);
	scan_state = make_shared_ptr<BrevoraScanState>();
	scan_state->routed_to_server = true;
	auto insecure = scan_info->client.insecure;
	return make_shared_ptr<BrevoraMultiFileList>(context, std::move(scan_info), scan_state, 0,
	                                             vector<BrevoraFileEntry>(), vector<BrevoraFileEntry>(), insecure);
}

shared_ptr<BrevoraMultiFileList> CreateBrevoraFileList(ClientContext &context, shared_ptr<BrevoraScanInfo> scan_info,
                                                      shared_ptr<BrevoraScanState> &scan_state) {
	auto &client = scan_info->client;
	if (scan_info->table_entry) {
		BeginQueryHistory(context, scan_info->table_entry->ParentCatalog().Cast<BrevoraCatalog>());
	}
	auto &listing = client.ListingCache();
	if (scan_info->is_view) {
		return ProtectedList(context, std::move(scan_info), scan_state);
	}
	auto catalog_id = scan_info->catalog_id;
	auto schema_id = scan_info->schema_id;
	auto table_id = scan_info->table_id;

	BrevoraTableSnapshot cached;
	string cached_etag;
	bool have_cached = listing.Get(catalog_id, schema_id, table_id, cached, cached_etag);
	BrevoraApi api(client);
	auto answer = api.GetTableSnapshot(catalog_id, schema_id, table_id, have_cached ? cached_etag : string());
	// A 304 can be used as it stands when the files are listed inline, when the manifest is
	// cached, or when the scan will not read locally; only the remaining case needs a new URL.
	if (answer.not_modified && have_cached && cached.has_manifest && ClassifyScanRouting(context, *scan_info) == 0 &&
	    !client.ManifestCache().Get(catalog_id, schema_id, table_id, cached.snapshot_id)) {
		// The cached listing names its manifest by a presigned URL, which may have expired since;
		// with the manifest itself not cached, the snapshot is asked for again, unconditionally,
		// to get a URL that still works.
		listing.Erase(catalog_id, schema_id, table_id);
		// The flag is tested again below, where it would otherwise let the erased copy stand in
		// for the second answer.
		have_cached = false;
		answer = api.GetTableSnapshot(catalog_id, schema_id, table_id, string());
	}
	if (answer.protected_by_policy) {
		// A protected answer is handled before any snapshot is read from it, so the columns are
		// compared with the table listing instead. A table id missing from that listing leaves
		// `same` false and ends in a refresh error too.
		if (!scan_info->columns_restricted) {
			auto tables = api.ListTables(catalog_id, schema_id);
			bool same = false;
			for (auto &table : tables) {
				if (table.id != table_id) {
					continue;
				}
				vector<string> listed;
				for (auto &column : table.columns) {
					listed.push_back(column.name);
				}
				same = SameColumnSet(scan_info->column_names, listed);
				break;
			}
			if (!same) {
				RaiseCatalogRefreshed(*scan_info, COLUMNS_CHANGED);
			}
		}
		return ProtectedList(context, std::move(scan_info), scan_state);
	}
	if (answer.not_found) {
		RaiseCatalogRefreshed(*scan_info, "Brevora table was dropped or replaced on the server (TABLE_NOT_FOUND)");
	}
	BrevoraTableSnapshot snapshot;
	string etag;
	if (answer.not_modified && have_cached) {
		snapshot = std::move(cached);
		etag = std::move(cached_etag);
	} else {
		// Copied because the answer's own snapshot is moved into the listing cache two steps
		// later, while this one is still needed below.
		snapshot = answer.snapshot;
		etag = answer.etag;
		listing.Put(catalog_id, schema_id, table_id, std::move(answer.snapshot), answer.etag);
	}
	// A replacement of this table later checks that nobody wrote to it since.
	RecordSnapshotRead(context, catalog_id, table_id, snapshot.snapshot_id);
	bool local = ClassifyScanRouting(context, *scan_info) == 0;
	// Raised only for a scan that would read locally; one routed to the server does not depend on
	// the files and goes on.
	if (ETagWithdrawsStorageAccess(etag) && local) {
		string name = scan_info->table_entry ? scan_info->table_entry->name : string("<unknown>");
		throw InvalidInputException(
		    "Brevora table \"%s\": this account's policy no longer permits clients to read object storage directly, "
		    "so the server returned no files for it. The policy is read once at ATTACH, so it changed since this one "
		    "-- re-ATTACH and the plugin will route statements to the server instead, or SET "
		    "brevora_disable_local_execution = true for this session. (Refusing rather than returning the zero rows "
		    "the empty file list would otherwise produce.)",
		    name);
	}
	// An empty name list on either side means there is nothing to compare, not that all columns
	// were dropped.
	if (!scan_info->columns_restricted && !snapshot.column_names.empty() && !scan_info->column_names.empty() &&
	    !SameColumnSet(scan_info->column_names, snapshot.column_names)) {
		RaiseCatalogRefreshed(*scan_info, COLUMNS_CHANGED);
	}
	scan_state = make_shared_ptr<BrevoraScanState>();
	scan_state->routed_to_server = !local;
	vector<BrevoraFileEntry> data_files;
	vector<BrevoraFileEntry> delete_files;
	if (snapshot.has_manifest) {
		// A routed scan skips the fetch and leaves both file lists empty. Files listed inline are
		// kept either way, as they cost no extra request.
		if (local) {
			auto &manifests = client.ManifestCache();
			auto manifest = manifests.Get(catalog_id, schema_id, table_id, snapshot.snapshot_id);
			if (!manifest) {
				try {
					manifest = FetchAndDecodeManifest(client, snapshot.manifest_url);
				} catch (...) {
					// The next scan must not be sent back to the same manifest URL by a 304.
					listing.Erase(catalog_id, schema_id, table_id);
					throw;
				}
				manifests.Put(catalog_id, schema_id, table_id, snapshot.snapshot_id, manifest);
			}
			data_files = manifest->data_files;
			delete_files = manifest->delete_files;
		}
	} else {
		data_files = std::move(snapshot.data_files);
		delete_files = std::move(snapshot.delete_files);
	}
	// The state needs its own copy, taken before `data_files` is moved into the list: pruning
	// narrows lists, while the state keeps every file.
	scan_state->data_files = data_files;
	auto insecure = client.insecure;
	return make_shared_ptr<BrevoraMultiFileList>(context, std::move(scan_info), scan_state, snapshot.snapshot_id,
	                                             std::move(data_files), std::move(delete_files), insecure);
}

} // namespace duckdb
