/*
 * Buffers the rows of a statement and writes them to the server in one go after its input has
 * ended. Each thread appends to its own local collection, Combine merges these under the global
 * lock, and Finalize then prepares the rows locally, has the table created if the operator holds
 * none, and hands the rows to SendRows. SendRows commits an uploaded Parquet file against a
 * snapshot id or passes the same rows to InsertViaServer. The source half reads the sink state
 * afterwards, so what it emits depends on what Finalize left there.
 */
#include "insert/brevora_insert_operator.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_schema_entry.hpp"
#include "catalog/brevora_table_entry.hpp"
#include "catalog/brevora_table_steps.hpp"
#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "insert/brevora_create_table_as.hpp"
#include "insert/brevora_insert_steps.hpp"
#include "insert/brevora_pending_insert_registry.hpp"
#include "insert/brevora_server_insert.hpp"
#include "scan/brevora_table_listing_cache.hpp"

#include "duckdb/catalog/catalog_transaction.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/file_system.hpp"
#include "duckdb/common/types/column/column_data_collection.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"
#include "duckdb/parser/parsed_data/create_table_info.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace duckdb {

namespace {

class BrevoraInsertGlobalSink : public GlobalSinkState {
public:
	BrevoraInsertGlobalSink(ClientContext &context, const vector<LogicalType> &types)
	    : rows(make_uniq<ColumnDataCollection>(context, types)) {
	}
	// Null once Finalize has moved a non-empty collection into the prepared rows.
	unique_ptr<ColumnDataCollection> rows;
	// Reported by GetData as the statement's result; Finalize sets it back to 0 when IF NOT EXISTS
	// kept the table from being written.
	int64_t row_count = 0;
	// Shares the collection that is sent, so returning rows needs no copy. Stays null when no rows
	// arrived or none were asked for.
	shared_ptr<ColumnDataCollection> returned_rows;
};

class BrevoraInsertLocalSink : public LocalSinkState {
public:
	BrevoraInsertLocalSink(ClientContext &context, const vector<LogicalType> &types)
	    : rows(make_uniq<ColumnDataCollection>(context, types)) {
		// Ties the append state to this collection; Sink relies on it from its first chunk.
		rows->InitializeAppend(append_state);
	}
	unique_ptr<ColumnDataCollection> rows;
	ColumnDataAppendState append_state;
	int64_t row_count = 0;
};

class BrevoraInsertGlobalSource : public GlobalSourceState {
public:
	// Lets one GetData call emit the count row and ends the source for the calls after it.
	std::atomic<bool> emitted {false};
	ColumnDataScanState scan;
	bool scanning = false;
};

// Binary mode keeps the Parquet bytes free of newline translation. The whole file ends up in
// memory, so the temporary file can go before the upload starts.
string ReadWholeFile(const string &path) {
	std::ifstream in(path, std::ios::in | std::ios::binary);
	if (!in) {
		throw IOException("Brevora INSERT: could not open temp parquet at %s", path);
	}
	std::ostringstream content;
	content << in.rdbuf();
	return content.str();
}

int64_t NowUnix() {
	return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

// The base class is initialised before the members, so `column_types_p` is still intact when the
// output types are copied from it and is moved away only afterwards.
PhysicalBrevoraInsert::PhysicalBrevoraInsert(PhysicalPlan &physical_plan, BrevoraCatalog &catalog,
                                             BrevoraTableEntry &table, vector<LogicalType> column_types_p,
                                             vector<string> column_names_p, idx_t estimated_cardinality,
                                             bool return_rows)
    : PhysicalOperator(physical_plan, PhysicalOperatorType::EXTENSION,
                       return_rows ? column_types_p : vector<LogicalType> {LogicalType::BIGINT},
                       estimated_cardinality),
      catalog(catalog), catalog_handle(catalog), table(&table), column_types(std::move(column_types_p)),
      column_names(std::move(column_names_p)), return_rows(return_rows) {
}

// The null `table` is what Finalize tests to take the create branch. No rows are returned on this
// road, so the output is a single BIGINT.
PhysicalBrevoraInsert::PhysicalBrevoraInsert(PhysicalPlan &physical_plan, BrevoraCatalog &catalog,
                                             string schema_name, unique_ptr<BoundCreateTableInfo> create_info,
                                             vector<LogicalType> column_types_p, vector<string> column_names_p,
                                             idx_t estimated_cardinality)
    : PhysicalOperator(physical_plan, PhysicalOperatorType::EXTENSION, {LogicalType::BIGINT},
                       estimated_cardinality),
      catalog(catalog), catalog_handle(catalog), table(nullptr), create_schema_name(std::move(schema_name)), create_info(std::move(create_info)),
      column_types(std::move(column_types_p)), column_names(std::move(column_names_p)), return_rows(false) {
}

string PhysicalBrevoraInsert::GetName() const {
	return "BREVORA_INSERT";
}

bool PhysicalBrevoraInsert::AsksForRebind(ClientContext &context) {
	// A detached catalog: the new bind reports it missing, as it does for a prepared read.
	auto attached = catalog_handle.IfAttached(context);
	return !attached || attached->LocalExecutionDisabled(context);
}

unique_ptr<GlobalSinkState> PhysicalBrevoraInsert::GetGlobalSinkState(ClientContext &context) const {
	return make_uniq<BrevoraInsertGlobalSink>(context, column_types);
}

unique_ptr<LocalSinkState> PhysicalBrevoraInsert::GetLocalSinkState(ExecutionContext &context) const {
	return make_uniq<BrevoraInsertLocalSink>(context.client, column_types);
}

// Touches only the thread's local state and therefore takes no lock. The count is kept beside the
// rows so that Combine and Finalize can test for emptiness without looking into the collection.
SinkResultType PhysicalBrevoraInsert::Sink(ExecutionContext &context, DataChunk &chunk,
                                           OperatorSinkInput &input) const {
	auto &local = input.local_state.Cast<BrevoraInsertLocalSink>();
	local.rows->Append(local.append_state, chunk);
	local.row_count += static_cast<int64_t>(chunk.size());
	return SinkResultType::NEED_MORE_INPUT;
}

SinkCombineResultType PhysicalBrevoraInsert::Combine(ExecutionContext &context,
                                                     OperatorSinkCombineInput &input) const {
	auto &local = input.local_state.Cast<BrevoraInsertLocalSink>();
	// A thread that received no rows adds nothing and need not wait for the lock.
	if (!local.rows || local.row_count == 0) {
		return SinkCombineResultType::FINISHED;
	}
	auto &global = input.global_state.Cast<BrevoraInsertGlobalSink>();
	// Local sinks may be combined at the same time, and both the merge and the plain counter below
	// would race without the lock.
	auto guard = global.Lock();
	global.rows->Combine(*local.rows);
	global.row_count += local.row_count;
	local.row_count = 0;
	return SinkCombineResultType::FINISHED;
}

SinkFinalizeType PhysicalBrevoraInsert::Finalize(Pipeline &pipeline, Event &event, ClientContext &context,
                                                 OperatorSinkFinalizeInput &input) const {
	auto &global = input.global_state.Cast<BrevoraInsertGlobalSink>();
	// Everything local comes first: the road and the file are settled before the first request.
	unique_ptr<BrevoraPreparedRows> prepared;
	// Without rows `prepared` stays null: an INSERT then sends nothing, while a CREATE TABLE AS
	// still creates its table, empty.
	if (global.row_count > 0 && global.rows) {
		prepared = make_uniq<BrevoraPreparedRows>();
		// Shared ownership, because the internal COPY, the SQL fallback and the returned rows can
		// each need the same collection.
		prepared->rows = shared_ptr<ColumnDataCollection>(std::move(global.rows));
		prepared->row_count = global.row_count;
		if (return_rows) {
			global.returned_rows = prepared->rows;
		}
		PrepareRows(context, table ? table->name : create_info->Base().table, *prepared);
	}
	if (!table) {
		// The rows are sent from inside the callback, so an exception from SendRows passes through
		// RunCreateTableAs, which can then undo the creation. The target is the entry handed in,
		// as `table` stays null here.
		auto created = RunCreateTableAs(context, catalog, create_schema_name, *create_info,
		                                [&](BrevoraTableEntry &target) {
			                                if (prepared) {
				                                SendRows(context, target, *prepared);
			                                }
		                                });
		if (!created) {
			// IF NOT EXISTS found the table: nothing was written.
			global.row_count = 0;
		}
		return SinkFinalizeType::READY;
	}
	if (prepared) {
		SendRows(context, *table, *prepared);
		auto &schema = table->ParentSchema().Cast<BrevoraSchemaEntry>();
		// Reached only when SendRows returned normally; a failed write has already left as an
		// exception.
		WriteLanded(context, "INSERT INTO " + schema.QualifiedName(table->name) +
		                                ": interrupted after the server had written the rows; they are in the table");
	}
	return SinkFinalizeType::READY;
}

void PhysicalBrevoraInsert::PrepareRows(ClientContext &context, const string &table_name,
                                        BrevoraPreparedRows &prepared) const {
	prepared.road = ChooseRowsRoad(table_name, column_names, *prepared.rows,
	                               catalog.GetClient().policy.query_parameters);
	if (prepared.road.by_statement) {
		return;
	}
	// Armed before the COPY starts, so a partly written file is removed when the COPY or the read
	// throws. On success it goes at the end of this scope, once its bytes are in `content`.
	TempFileGuard temp_file(InsertTempPath(FileSystem::GetFileSystem(context)));
	CopyRowsToParquet(context, prepared.rows, column_names, column_types, temp_file.Path());
	prepared.content = ReadWholeFile(temp_file.Path());
}

// Returns once the rows are written, by commit or as SQL, and throws otherwise. The policy answer
// can come from staging, the snapshot lookup or the commit, so `rows` is kept to the end for a
// late switch to SQL.
void PhysicalBrevoraInsert::SendRows(ClientContext &context, BrevoraTableEntry &target,
                                     BrevoraPreparedRows &prepared) const {
	auto &api = catalog.GetApi();
	auto &rows = prepared.rows;
	auto row_count = prepared.row_count;
	auto send_as_sql = [&](const string &why) {
		InsertViaServer(context, catalog, target, column_names, *rows, why);
	};
	if (prepared.road.by_statement) {
		return send_as_sql(prepared.road.why);
	}
	string content = std::move(prepared.content);
	// Taken now because `content` is emptied after the upload, while the commit still has to state
	// the size.
	auto size_bytes = static_cast<int64_t>(content.size());
	// Nothing is written until the commit: an interrupt seen before it stops the statement with
	// nothing to undo, and no request that writes goes out after it.
	StopIfInterrupted(context);
	auto staging = api.CreateStagingFiles(target.catalog_id, target.schema_id, target.table_id, "APPEND", 1);
	if (staging.protected_by_policy) {
		return send_as_sql(BrevoraServerInsert::PROTECTED_REASON);
	}

	// The new answer replaces the staging id along with the slot, so upload and commit stay
	// paired. An empty list skips this step and is caught by the check below, which covers both
	// answers.
	if (!staging.files.empty() && StagingSlotNeedsRenewal(staging.files[0].url_expires_at_unix, NowUnix())) {
		StopIfInterrupted(context);
		staging = api.CreateStagingFiles(target.catalog_id, target.schema_id, target.table_id, "APPEND", 1);
		if (staging.protected_by_policy) {
			return send_as_sql(BrevoraServerInsert::PROTECTED_REASON);
		}
	}
	if (staging.files.empty()) {
		throw IOException("Brevora INSERT: /files/staging returned no upload slots");
	}
	// A reference into `staging`, which must not be reassigned from here on.
	auto &slot = staging.files[0];
	StopIfInterrupted(context);
	api.UploadPresignedUrl(slot.upload_url, content);
	// The commit needs only path, size and row count, so the bytes need not be held through the
	// retries.
	content.clear();
	content.shrink_to_fit();

	vector<BrevoraCommitFile> files(1);
	files[0].path = slot.expected_path;
	files[0].size_bytes = size_bytes;
	files[0].row_count = row_count;

	std::random_device device;
	std::mt19937_64 generator(device());
	auto &client = catalog.GetClient();
	bool has_base = false;
	int64_t base = 0;
	{
		BrevoraTableSnapshot cached;
		string etag;
		// A cached snapshot id saves a request. If it is outdated, the commit comes back stale and
		// costs one attempt.
		if (client.ListingCache().Get(target.catalog_id, target.schema_id, target.table_id, cached, etag)) {
			has_base = true;
			base = cached.snapshot_id;
		}
	}
	// Each pass finds a base if it has none, commits, and on a stale answer waits and starts over
	// with a fresh snapshot. The uploaded file is reused throughout.
	for (int attempt = 0; attempt < BrevoraInsertSteps::COMMIT_ATTEMPTS; attempt++) {
		if (!has_base) {
			auto answer = api.GetTableSnapshot(target.catalog_id, target.schema_id, target.table_id, "");
			if (answer.protected_by_policy) {
				return send_as_sql(BrevoraServerInsert::PROTECTED_REASON);
			}
			if (answer.not_found) {
				BrevoraSchemaEntry::InvalidateTables(target.ParentSchema().Cast<BrevoraSchemaEntry>());
				throw CatalogException("Brevora INSERT: target table was dropped or replaced on the server "
				                       "(TABLE_NOT_FOUND); the catalog cache has been refreshed -- re-run the "
				                       "statement.");
			}
			base = answer.snapshot.snapshot_id;
			has_base = true;
		}
		// Checked on each pass, so an interrupt that arrives during the backoff stops the next
		// commit.
		StopIfInterrupted(context);
		auto result = api.CommitTable(target.catalog_id, target.schema_id, target.table_id, staging.staging_id, base,
		                              "APPEND", files);
		if (result.committed) {
			// An interrupt seen from now on is the caller's to report: the rows are written.
			client.ListingCache().Clear();
			return;
		}
		if (result.protected_by_policy) {
			return send_as_sql(BrevoraServerInsert::PROTECTED_REASON);
		}
		if (!result.stale) {
			// Raised as an I/O error: an internal error during execution would invalidate the database.
			throw IOException("Brevora INSERT: commit failed with no recognized status");
		}
		// The cached snapshot may be the base just refused; keeping it would give the next insert
		// the same stale start.
		client.ListingCache().Clear();
		// Tested before the wait, so the last failure is raised at once. Five attempts mean at
		// most four waits, limited to 50, 100, 200 and 400 ms, or 750 ms together.
		if (attempt == BrevoraInsertSteps::COMMIT_ATTEMPTS - 1) {
			throw IOException("Brevora INSERT: commit failed after %d OCC retries (concurrent writer kept advancing "
			                  "the snapshot)",
			                  BrevoraInsertSteps::COMMIT_ATTEMPTS);
		}
		// A random wait from 0 up to the limit keeps competing writers from retrying in step.
		std::uniform_int_distribution<int64_t> delay(0, CommitBackoffLimitMs(attempt));
		auto wait = delay(generator);
		if (wait > 0) {
			std::this_thread::sleep_for(std::chrono::milliseconds(wait));
		}
		// Forces a new lookup; the old base would only be refused again.
		has_base = false;
	}
}

unique_ptr<GlobalSourceState> PhysicalBrevoraInsert::GetGlobalSourceState(ClientContext &context) const {
	auto state = make_uniq<BrevoraInsertGlobalSource>();
	auto &sink = sink_state->Cast<BrevoraInsertGlobalSink>();
	// With no returned rows `scanning` stays false, and GetData finishes at once instead of using
	// a null collection.
	if (return_rows && sink.returned_rows) {
		sink.returned_rows->InitializeScan(state->scan);
		state->scanning = true;
	}
	return std::move(state);
}

SourceResultType PhysicalBrevoraInsert::GetData(ExecutionContext &context, DataChunk &chunk,
                                                OperatorSourceInput &input) const {
	auto &state = input.global_state.Cast<BrevoraInsertGlobalSource>();
	auto &sink = sink_state->Cast<BrevoraInsertGlobalSink>();
	if (return_rows) {
		if (!state.scanning) {
			return SourceResultType::FINISHED;
		}
		sink.returned_rows->Scan(state.scan, chunk);
		// An empty chunk marks the end of the scan.
		return chunk.size() == 0 ? SourceResultType::FINISHED : SourceResultType::HAVE_MORE_OUTPUT;
	}
	bool expected = false;
	// The first call swaps false for true and goes on to emit the count, even a count of 0; the
	// next finds true and finishes.
	if (!state.emitted.compare_exchange_strong(expected, true)) {
		return SourceResultType::FINISHED;
	}
	chunk.SetCardinality(1);
	chunk.SetValue(0, 0, Value::BIGINT(sink.row_count));
	return SourceResultType::HAVE_MORE_OUTPUT;
}

} // namespace duckdb
