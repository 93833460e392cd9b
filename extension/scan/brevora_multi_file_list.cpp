/*
 * Serves the data files of one table snapshot to the engine's multi-file scan, signing their URLs
 * no earlier than the first file request. GetFile and GetAllFiles pass through EnsureSigned, which
 * fills the shared scan state with URLs and positional deletes, then through ResignNearExpiry, and
 * BuildFile turns the outcome into what the reader opens. Filter pushdown and copying create new
 * lists over the same BrevoraScanState, so URLs and deletes obtained through one list serve the
 * others. The lock in that state guards its maps, and BuildFile relies on its caller to hold it.
 */
#include "scan/brevora_multi_file_list.hpp"

#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_redaction.hpp"
#include "brevora_settings.hpp"
#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "scan/brevora_delete_matcher.hpp"
#include "scan/brevora_file_system.hpp"
#include "scan/brevora_fs_path.hpp"
#include "scan/brevora_positional_delete_reader.hpp"
#include "scan/brevora_stats_pruning.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/config.hpp"
#include "duckdb/storage/statistics/node_statistics.hpp"

namespace duckdb {

// The base class receives a single placeholder path; the overrides answer from data_files instead.
// The context is kept by reference, so it must outlive the list.
BrevoraMultiFileList::BrevoraMultiFileList(ClientContext &context_p, shared_ptr<BrevoraScanInfo> scan_info_p,
                                           shared_ptr<BrevoraScanState> scan_state_p, int64_t snapshot_id_p,
                                           vector<BrevoraFileEntry> data_files_p,
                                           vector<BrevoraFileEntry> delete_files_p, bool insecure_p)
    : MultiFileList(vector<OpenFileInfo> {OpenFileInfo(BREVORA_SCAN_PATH)}, FileGlobOptions::ALLOW_EMPTY),
      context(context_p), scan_info(std::move(scan_info_p)), scan_state(std::move(scan_state_p)),
      snapshot_id(snapshot_id_p), data_files(std::move(data_files_p)), delete_files(std::move(delete_files_p)),
      insecure(insecure_p) {
}

BrevoraMultiFileList::~BrevoraMultiFileList() {
}

int64_t BrevoraMultiFileList::SignFilesBatchSize(ClientContext &context) {
	return BrevoraSettings::SignFilesBatchSize(context);
}

bool BrevoraMultiFileList::FileCacheEnabled(ClientContext &context) {
	return !BrevoraSettings::DisableFileCache(context);
}

// Shares the scan state and keeps the full set of delete files even when `files` is a subset. The
// new list starts with signed_files false, but its signing pass finds the URLs already in the
// shared state and does not request them again.
unique_ptr<BrevoraMultiFileList> BrevoraMultiFileList::WithDataFiles(vector<BrevoraFileEntry> files) const {
	return make_uniq<BrevoraMultiFileList>(context, scan_info, scan_state, snapshot_id, std::move(files), delete_files,
	                                       insecure);
}

unique_ptr<MultiFileList> BrevoraMultiFileList::Copy() {
	return WithDataFiles(data_files);
}

FileExpandResult BrevoraMultiFileList::GetExpandResult() {
	if (data_files.empty()) {
		return FileExpandResult::NO_FILES;
	}
	return data_files.size() == 1 ? FileExpandResult::SINGLE_FILE : FileExpandResult::MULTIPLE_FILES;
}

idx_t BrevoraMultiFileList::GetTotalFileCount() {
	return data_files.size();
}

// An unset limit means all files, and a limit above the list size is cut to it: with 4 files, a
// limit of 10 gives 4 paths.
vector<string> BrevoraMultiFileList::GetDisplayFileList(optional_idx max_files) const {
	idx_t count = data_files.size();
	if (max_files.IsValid()) {
		count = MinValue<idx_t>(count, max_files.GetIndex());
	}
	vector<string> result;
	for (idx_t i = 0; i < count; i++) {
		result.push_back(data_files[i].path);
	}
	return result;
}

unique_ptr<NodeStatistics> BrevoraMultiFileList::GetCardinality(ClientContext &context_p) {
	// This must come before KnownRowCount, which returns a valid 0 for an empty list. A scan with
	// a non-zero routing class gets 0 as an estimate only, without a maximum that would promise
	// the optimizer an empty result.
	if (data_files.empty() && ClassifyScanRouting(context_p, *scan_info) != 0) {
		return make_uniq<NodeStatistics>(0);
	}
	auto total = KnownRowCount(data_files);
	if (!total.IsValid()) {
		return nullptr;
	}
	// The sum serves as estimate and as upper bound, since positional deletes can only lower the
	// number of rows.
	return make_uniq<NodeStatistics>(total.GetIndex(), total.GetIndex());
}

// One file without a positive count makes the whole sum unknown, because a partial sum would be a
// false upper bound. Counts of 100 and 250 give 350, while 100 and 0 give an unknown total.
optional_idx BrevoraMultiFileList::KnownRowCount(const vector<BrevoraFileEntry> &files) {
	idx_t total = 0;
	for (auto &file : files) {
		if (file.record_count <= 0) {
			return optional_idx();
		}
		total += static_cast<idx_t>(file.record_count);
	}
	return total;
}

// Returns nullptr to tell the engine to go on with the current list, both when there is nothing to
// test and when no file could be dropped.
unique_ptr<MultiFileList> BrevoraMultiFileList::DynamicFilterPushdown(ClientContext &context_p,
                                                                      const MultiFileOptions &options,
                                                                      const vector<string> &names,
                                                                      const vector<LogicalType> &types,
                                                                      const vector<column_t> &column_ids,
                                                                      TableFilterSet &filters) const {
	if (filters.filters.empty() || data_files.empty()) {
		return nullptr;
	}
	vector<BrevoraFileEntry> kept;
	for (auto &file : data_files) {
		// A file without column statistics gives no proof that its rows fail the filters, so it is
		// kept.
		if (file.column_stats.empty() || !FiltersExcludeFile(file, names, types, column_ids, filters)) {
			kept.push_back(file);
		}
	}
	if (kept.size() == data_files.size()) {
		return nullptr;
	}
	return WithDataFiles(std::move(kept));
}

// Caches the settings per active query. Without an active transaction there is no query number to
// compare, so the settings are read again on each call. The result is returned by value, so a
// caller's copy stays unchanged when another thread refreshes the member.
BrevoraMultiFileList::RequestSettings BrevoraMultiFileList::Settings() {
	optional_idx query;
	if (context.transaction.HasActiveTransaction()) {
		query = context.transaction.GetActiveQuery();
	}
	lock_guard<mutex> guard(settings_lock);
	if (query.IsValid() && settings_query == query) {
		return settings;
	}
	settings.file_cache = FileCacheEnabled(context);
	settings.open_margin_seconds = BrevoraSettings::SignedUrlOpenMarginSeconds(context);
	settings.local_execution_disabled = false;
	// Without a table entry there is no catalog to ask, and the flag stays false.
	if (scan_info->table_entry) {
		auto &catalog = scan_info->table_entry->ParentCatalog().Cast<BrevoraCatalog>();
		settings.local_execution_disabled = catalog.LocalExecutionDisabled(context);
	}
	settings_query = query;
	return settings;
}

// Returns only if the catalog allows local execution and no policy protects the table; past the
// first check each path throws. The policy case is tested first, so a protected table in a catalog
// with local execution disabled gets the policy message.
void BrevoraMultiFileList::RefuseScanRoutedToServer() {
	bool disabled_catalog = Settings().local_execution_disabled;
	if (!disabled_catalog && !scan_info->protected_by_policy) {
		return;
	}
	string name = scan_info->table_entry ? scan_info->table_entry->name : string("<unknown>");
	auto &config = DBConfig::GetConfig(context);
	// Routing runs as an optimizer extension, so it is skipped when the optimizer is off as a
	// whole or when only the EXTENSION type is disabled. This value selects the error text, not
	// whether the scan is refused.
	bool pass_disabled = !ClientConfig::GetConfig(context).enable_optimizer ||
	                     config.options.disabled_optimizers.count(OptimizerType::EXTENSION) > 0;
	// Every refusal here is a plain error: an internal error raised while a statement executes
	// would invalidate the whole database, and the routing step is meant to stop such scans
	// before execution anyway.
	if (scan_info->protected_by_policy) {
		if (pass_disabled) {
			throw InvalidInputException(
			    "A row-level policy protects \"%s\" for your active role, so the server serves it only through SQL -- "
			    "but the optimizer pass that routes brevora scans to the server is disabled (enable_optimizer / "
			    "disabled_optimizers). Re-enable the optimizer to read it.",
			    name);
		}
		throw InvalidInputException("brevora: a scan of \"%s\", which a row-level policy protects, reached "
		                            "execution; it should have been read through the server. This is a plugin bug "
		                            "-- please report it.",
		                            name);
	}
	if (pass_disabled) {
		throw InvalidInputException(
		    "brevora_disable_local_execution is on for the catalog holding \"%s\", but the optimizer pass that routes "
		    "brevora scans to the server is disabled (enable_optimizer / disabled_optimizers), so the scan would read "
		    "object storage -- which this mode forbids. Re-enable the optimizer, or turn the mode off (a catalog "
		    "whose storage cannot presign stays in it regardless).",
		    name);
	}
	throw InvalidInputException("brevora: a scan of \"%s\" reached execution with brevora_disable_local_execution "
	                            "on; it should have been routed to the server. This is a plugin bug -- please report "
	                            "it.",
	                            name);
}

// The atomic flag is a fast path and not a lock: two threads may both get past it. The second then
// waits for the scan state's lock in SignDataAndDeleteFiles and finds the first one's URLs there.
// The flag is set last, so a failed attempt is repeated on the next request.
void BrevoraMultiFileList::EnsureSigned() {
	if (signed_files.load()) {
		return;
	}
	RefuseScanRoutedToServer();
	SignDataAndDeleteFiles();
	signed_files = true;
}

// Works in order: reuse URLs from the scan state, then from the client's cache, then sign the
// remaining data files together with any delete files not yet loaded, and finally read the
// deletes. A path without a usable URL raises an error, because leaving out a data file would lose
// rows and leaving out a delete file would bring deleted rows back.
void BrevoraMultiFileList::SignDataAndDeleteFiles() {
	auto &client = scan_info->client;
	bool file_cache = FileCacheEnabled(context);
	auto catalog_id = scan_info->catalog_id;
	auto schema_id = scan_info->schema_id;
	auto table_id = scan_info->table_id;

	// Held through the signing request and the reading of deletes, so concurrent callers wait for
	// the finished state instead of signing the same paths again.
	lock_guard<mutex> guard(scan_state->lock);
	vector<string> unsigned_paths;
	for (auto &file : data_files) {
		if (scan_state->signed_urls.find(file.path) == scan_state->signed_urls.end()) {
			unsigned_paths.push_back(file.path);
		}
	}
	auto &signed_urls = scan_state->signed_urls;
	if (file_cache && !unsigned_paths.empty()) {
		// Straight into the scan's own map: one copy of each reused URL, not two.
		client.SignedUrlCache().LookupInto(catalog_id, schema_id, table_id, snapshot_id, unsigned_paths,
		                                   BrevoraSettings::SignedUrlReuseMarginSeconds(context),
		                                   BrevoraNowSeconds(), signed_urls);
	}
	vector<string> to_sign;
	// Sorts the cache results: a path with no entry or an empty URL goes to signing, and a reused
	// URL must pass the same https check as a fresh one.
	for (auto &path : unsigned_paths) {
		auto hit = signed_urls.find(path);
		if (hit == signed_urls.end()) {
			to_sign.push_back(path);
			continue;
		}
		if (hit->second.url.empty()) {
			signed_urls.erase(hit);
			to_sign.push_back(path);
			continue;
		}
		try {
			RequireHttpsUrl(hit->second.url, "reused data-file URL", insecure);
		} catch (...) {
			// Nothing the scan refused may stay in its state for a later execution.
			signed_urls.erase(hit);
			throw;
		}
		// The reverse map lets the reader get from a raw URL back to the object path under which
		// deletes are stored.
		scan_state->url_paths[hit->second.url] = path;
	}
	// Deletes are loaded once per scan state, so a pruned list created later does not read them
	// again.
	bool sign_deletes = !scan_state->deletes_loaded && !delete_files.empty();
	if (sign_deletes) {
		for (auto &file : delete_files) {
			to_sign.push_back(file.path);
		}
	}
	if (to_sign.empty()) {
		return;
	}
	BrevoraApi api(client);
	auto answers = api.SignFiles(catalog_id, schema_id, table_id, snapshot_id, to_sign, SignFilesBatchSize(context),
	                             &context);
	// Answers are matched by path, so their order does not matter. If a path is answered twice,
	// emplace keeps the first.
	std::unordered_map<string, BrevoraSignedUrl> by_path;
	for (auto &answer : answers) {
		by_path.emplace(answer.path, answer);
	}
	vector<BrevoraSignedUrl> fresh;
	for (auto &file : data_files) {
		if (scan_state->signed_urls.find(file.path) != scan_state->signed_urls.end()) {
			continue;
		}
		auto answer = by_path.find(file.path);
		if (answer == by_path.end() || answer->second.url.empty()) {
			throw InvalidInputException("Brevora path missing from /sign-files response: %s; refusing to drop it from "
			                            "scan",
			                            file.path);
		}
		RequireHttpsUrl(answer->second.url, "data-file URL from /sign-files", insecure);
		scan_state->signed_urls[file.path] = answer->second;
		scan_state->url_paths[answer->second.url] = file.path;
		fresh.push_back(answer->second);
	}
	// Runs after the loop, so a missing or refused URL throws before any of this batch's data-file
	// URLs reach the client's cache.
	if (file_cache && !fresh.empty()) {
		client.SignedUrlCache().Store(catalog_id, schema_id, table_id, snapshot_id, fresh);
	}
	if (!sign_deletes) {
		return;
	}
	// Deletes name their data file by path; the matcher needs every data file of the snapshot,
	// not only the ones this (possibly pruned) list reads.
	vector<string> snapshot_paths;
	for (auto &file : scan_state->data_files) {
		snapshot_paths.push_back(file.path);
	}
	BrevoraDeleteMatcher matcher(snapshot_paths);
	BrevoraPositionalDeleteMap deletes;
	for (auto &file : delete_files) {
		auto answer = by_path.find(file.path);
		if (answer == by_path.end() || answer->second.url.empty()) {
			throw InvalidInputException("Brevora delete-file path missing from /sign-files response: %s; refusing to "
			                            "read stale data",
			                            file.path);
		}
		RequireHttpsUrl(answer->second.url, "delete-file URL from /sign-files", insecure);
		string read_path;
		// With the file cache on, the URL is stored in the client's cache before the delete file
		// is read through its identity, which carries ids and the path but no URL.
		if (file_cache) {
			client.SignedUrlCache().Store(catalog_id, schema_id, table_id, snapshot_id, {answer->second});
			read_path = IdentityOf(file.path);
		} else {
			read_path = answer->second.url;
		}
		ReadPositionalDeleteFile(context, read_path, matcher, deletes);
	}
	// Published only after every delete file was read. An error earlier leaves deletes_loaded
	// false, and no half-filled map can be used.
	scan_state->positional_deletes = std::move(deletes);
	scan_state->deletes_loaded = true;
}

// The file at `index` decides whether anything happens; if its URL is close to expiry, every such
// URL of the list is renewed in one request. With a margin of 300 seconds, a URL with 200 seconds
// left is renewed and one with exactly 300 is not. An expiry of 0 or less counts as unknown and
// triggers nothing.
void BrevoraMultiFileList::ResignNearExpiry(idx_t index) {
	auto request_settings = Settings();
	if (index >= data_files.size() || !request_settings.file_cache) {
		return;
	}
	int64_t margin = request_settings.open_margin_seconds;
	int64_t now = BrevoraNowSeconds();
	vector<string> near_expiry;
	{
		// Covers only the selection of paths; the lock is released before the signing request so
		// that other threads can keep opening files.
		lock_guard<mutex> guard(scan_state->lock);
		if (scan_state->resigned) {
			return;
		}
		auto entry = scan_state->signed_urls.find(data_files[index].path);
		if (entry == scan_state->signed_urls.end() || entry->second.url_expires_at_unix <= 0 ||
		    entry->second.url_expires_at_unix - now >= margin) {
			return;
		}
		for (auto &file : data_files) {
			auto signed_url = scan_state->signed_urls.find(file.path);
			if (signed_url != scan_state->signed_urls.end() && signed_url->second.url_expires_at_unix > 0 &&
			    signed_url->second.url_expires_at_unix - now < margin) {
				near_expiry.push_back(file.path);
			}
		}
	}
	if (near_expiry.empty()) {
		return;
	}
	BrevoraApi api(scan_info->client);
	auto answers = api.SignFiles(scan_info->catalog_id, scan_info->schema_id, scan_info->table_id, snapshot_id,
	                             near_expiry, SignFilesBatchSize(context), &context);
	lock_guard<mutex> guard(scan_state->lock);
	for (auto &answer : answers) {
		if (answer.url.empty()) {
			throw InvalidInputException("Brevora re-sign returned an empty URL for %s; refusing to open a dead URL",
			                            answer.path);
		}
		RequireHttpsUrl(answer.url, "re-signed data-file URL", insecure);
		scan_state->signed_urls[answer.path] = answer;
		scan_state->url_paths[answer.url] = answer.path;
	}
	// Set only after all answers were stored, so a failed attempt can be repeated. The flag lives
	// in the shared state and therefore also stops other lists of this scan from renewing again.
	scan_state->resigned = true;
}

OpenFileInfo BrevoraMultiFileList::BuildFile(const string &path, bool file_cache) const {
	auto entry = scan_state->signed_urls.find(path);
	if (entry == scan_state->signed_urls.end()) {
		return OpenFileInfo();
	}
	if (file_cache) {
		return OpenFileInfo(IdentityOf(path));
	}
	return BrevoraFileSystem::SignedUrlOpenInfo(entry->second);
}

// Needs no signed URLs. The order must stay that of data_files, because the read-ahead is later
// told about started files by their index in this list.
vector<string> BrevoraMultiFileList::Identities() const {
	vector<string> result;
	if (!FileCacheEnabled(context)) {
		return result;
	}
	for (auto &file : data_files) {
		result.push_back(IdentityOf(file.path));
	}
	return result;
}

// The snapshot id is part of the identity, so the same object read under two snapshots has two
// identities.
string BrevoraMultiFileList::IdentityOf(const string &path) const {
	BrevoraFsPath identity;
	identity.client_id = scan_info->client.client_id;
	identity.catalog_id = scan_info->catalog_id;
	identity.schema_id = scan_info->schema_id;
	identity.table_id = scan_info->table_id;
	identity.snapshot_id = snapshot_id;
	identity.path = path;
	return EncodeBrevoraFsPath(identity);
}

OpenFileInfo BrevoraMultiFileList::GetFile(idx_t i) {
	// Checked on each call, ahead of the index test and of the signed_files shortcut, so a list
	// that already holds URLs is still refused when a later statement forbids local reads.
	RefuseScanRoutedToServer();
	if (i >= data_files.size()) {
		// An empty path marks the end of the list for the engine.
		return OpenFileInfo();
	}
	EnsureSigned();
	ResignNearExpiry(i);
	auto file_cache = Settings().file_cache;
	// Taken only now because EnsureSigned and ResignNearExpiry lock the same mutex themselves;
	// holding it across those calls would deadlock.
	lock_guard<mutex> guard(scan_state->lock);
	return BuildFile(data_files[i].path, file_cache);
}

vector<OpenFileInfo> BrevoraMultiFileList::GetAllFiles() {
	EnsureSigned();
	ResignNearExpiry(0);
	auto file_cache = Settings().file_cache;
	vector<OpenFileInfo> result;
	lock_guard<mutex> guard(scan_state->lock);
	for (auto &file : data_files) {
		auto info = BuildFile(file.path, file_cache);
		if (!info.path.empty()) {
			result.push_back(std::move(info));
		}
	}
	return result;
}

} // namespace duckdb
