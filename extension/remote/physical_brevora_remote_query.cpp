/*
 * Runs a ready SQL text on the Brevora server and hands its rows to the engine in chunks. The
 * first GetData call performs the whole request, decoding NDJSON lines into a
 * ColumnDataCollection; that call and the later ones each scan one chunk from it. Statements
 * marked as writes get extra steps: an interrupt check before the request, and afterwards a
 * cleared listing cache and a message that the change may have been applied.
 */
#include "remote/physical_brevora_remote_query.hpp"

#include "catalog/brevora_catalog.hpp"
#include "catalog/brevora_schema_entry.hpp"
#include "catalog/brevora_table_steps.hpp"
#include "client/brevora_server_errors.hpp"
#include "remote/brevora_ndjson_row_batcher.hpp"
#include "remote/brevora_schema_reason.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/storage/buffer_manager.hpp"

namespace duckdb {

namespace {

class BrevoraRemoteGlobalSource : public GlobalSourceState {
public:
	idx_t MaxThreads() override {
		return 1;
	}

	// Held through all of GetData, the remote request included, so the fetch and the scan position
	// have one user at a time.
	mutex lock;
	bool fetched = false;
	unique_ptr<ColumnDataCollection> rows;
	ColumnDataScanState scan;
};

} // namespace

PhysicalBrevoraRemoteQuery::PhysicalBrevoraRemoteQuery(PhysicalPlan &physical_plan, vector<LogicalType> types,
                                                       idx_t estimated_cardinality, BrevoraCatalog &catalog)
    : PhysicalOperator(physical_plan, PhysicalOperatorType::EXTENSION, std::move(types), estimated_cardinality),
      catalog(catalog) {
}

string PhysicalBrevoraRemoteQuery::GetName() const {
	return "BREVORA_REMOTE_QUERY";
}

InsertionOrderPreservingMap<string> PhysicalBrevoraRemoteQuery::ParamsToString() const {
	InsertionOrderPreservingMap<string> result;
	result["SQL"] = text;
	return result;
}

// A plan still waiting for its text must be planned again first, since RunRemoteQuery refuses an
// empty one.
bool PhysicalBrevoraRemoteQuery::AsksForRebind(ClientContext &context) {
	return awaiting_text;
}

unique_ptr<GlobalSourceState> PhysicalBrevoraRemoteQuery::GetGlobalSourceState(ClientContext &context) const {
	return make_uniq<BrevoraRemoteGlobalSource>();
}

SourceResultType PhysicalBrevoraRemoteQuery::GetData(ExecutionContext &context, DataChunk &chunk,
                                                     OperatorSourceInput &input) const {
	auto &state = input.global_state.Cast<BrevoraRemoteGlobalSource>();
	lock_guard<mutex> guard(state.lock);
	if (!state.fetched) {
		state.rows = RunRemoteQuery(context.client);
		state.rows->InitializeScan(state.scan);
		state.fetched = true;
	}
	state.rows->Scan(state.scan, chunk);
	// An empty chunk marks the end, so a result without rows finishes on the first call.
	return chunk.size() == 0 ? SourceResultType::FINISHED : SourceResultType::HAVE_MORE_OUTPUT;
}

unique_ptr<ColumnDataCollection> PhysicalBrevoraRemoteQuery::RunRemoteQuery(ClientContext &context) const {
	if (text.empty()) {
		throw InvalidInputException(
		    "brevora: a statement prepared without its text was executed without the re-plan that supplies it. This "
		    "is a plugin bug; run the statement directly rather than through a prepared handle, and report the "
		    "statement.");
	}
	auto rows = make_uniq<ColumnDataCollection>(BufferManager::GetBufferManager(context), types);
	// The callback appends to rows by reference, so rows has to exist before the batcher and
	// outlive its last use.
	BrevoraNdjsonRowBatcher batcher(Allocator::Get(context), BrevoraNdjsonRowDecoder(wire_types, column_names), types,
	                                [&](DataChunk &full) { rows->Append(full); });
	bool interrupted = false;
	std::optional<int64_t> schema_id;
	if (default_schema_id >= 0) {
		schema_id = default_schema_id;
	}
	if (writes) {
		StopIfInterrupted(context);
	}
	try {
		catalog.GetApi().StreamQuery(
		    text, catalog.catalog_id, schema_id,
		    [&](const char *line, size_t length) {
			    batcher.AddLine(line, length);
			    // Returning false ends the stream early; the flag lets the code after StreamQuery
			    // tell that from a normal end.
			    if (context.interrupted) {
				    interrupted = true;
				    return false;
			    }
			    return true;
		    },
		    parameters, writes);
	} catch (IOException &error) {
		RethrowWithSchemaReason(error, schema_reason);
	}
	if (interrupted) {
		// A plain interrupt would suggest nothing happened, but the server may already have
		// changed data.
		if (writes) {
			ThrowMayHaveApplied("Brevora POST /queries/run: interrupted while the server was answering a statement "
			                    "that changes data");
		}
		throw InterruptException();
	}
	batcher.Finish();
	if (writes) {
		catalog.GetClient().listing_cache->Clear();
		WriteLanded(context, string("Brevora POST /queries/run: interrupted while the server was answering a "
		                            "statement that changes data; ") +
		                         BrevoraServerErrors::MAY_HAVE_APPLIED);
	}
	if (!target_schema_name.empty()) {
		// A schema that is not found is passed over, so the finished statement still returns its
		// rows.
		auto schema = catalog.GetSchema(context, target_schema_name, OnEntryNotFound::RETURN_NULL);
		if (schema) {
			BrevoraSchemaEntry::InvalidateTables(schema->Cast<BrevoraSchemaEntry>());
		}
	}
	return rows;
}

} // namespace duckdb
