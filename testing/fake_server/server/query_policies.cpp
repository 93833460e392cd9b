/*
 * Supports query runs with four independent helpers: one looks for an unqualified table name, one
 * applies row policies, one streams the answer and one brings new tables into the model. Applying
 * policies deletes rows in the engine and so depends on the caller's transaction, while adopting
 * tables reads the engine's table list and updates the model.
 */
#include "query_policies.hpp"

#include "data_types.hpp"
#include "engine.hpp"
#include "snapshots.hpp"

#include <chrono>
#include <memory>
#include <thread>

namespace fake {

std::string UnqualifiedTableName(duckdb::Connection &con, const std::string &text) {
	try {
		// The true argument asks for qualified names, so a name without a dot was written without
		// a schema.
		for (auto &name : con.GetTableNames(text, true)) {
			if (name.find('.') == std::string::npos) {
				return name;
			}
		}
	} catch (...) {
		// A statement the engine cannot bind fails with its own error when it runs.
	}
	return std::string();
}

void HideRowsOutsidePolicies(duckdb::Connection &con, Catalog &catalog) {
	for (auto &schema : catalog.schemas) {
		for (auto &entry : schema.second.tables) {
			auto &table = entry.second;
			if (!table.protected_by_policy || table.row_predicate.empty()) {
				continue;
			}
			// The parentheses matter: with "a = 1 OR b = 2", a bare NOT would negate only the
			// first comparison.
			auto hidden = con.Query("DELETE FROM " + Qualified(catalog.name, schema.second.name, table.name) +
			                        " WHERE NOT (" + table.row_predicate + ")");
			// Query reports failure in its result instead of throwing. Without this check the read
			// would go on with the hidden rows still visible.
			if (hidden->HasError()) {
				throw std::runtime_error(hidden->GetError());
			}
		}
	}
}

void StreamInPieces(httplib::Response &res, std::string body) {
	// The provider runs after this function has returned, so the lambda shares ownership of the
	// body.
	auto shared = std::make_shared<std::string>(std::move(body));
	// A body of 100 bytes gives pieces of 26, 26, 26 and 22; one of 10 bytes goes out whole
	// because of the minimum of 16.
	size_t piece = std::max<size_t>(16, shared->size() / 4 + 1);
	res.set_chunked_content_provider("application/x-ndjson",
	                                 [shared, piece](size_t offset, httplib::DataSink &sink) {
		                                 // The offset counts the bytes already sent. An empty body
		                                 // ends here on the first call.
		                                 if (offset >= shared->size()) {
			                                 sink.done();
			                                 return true;
		                                 }
		                                 if (offset > 0) {
			                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
		                                 }
		                                 auto length = std::min(piece, shared->size() - offset);
		                                 return sink.write(shared->data() + offset, length);
	                                 });
}

void AdoptCreatedTables(ServerContext &ctx, Catalog &catalog) {
	auto listed = ctx.engine.Query("SELECT schema_name, table_name FROM duckdb_tables() WHERE database_name = " +
	                               duckdb::Value(catalog.name).ToSQLString());
	for (duckdb::idx_t row = 0; row < listed->RowCount(); row++) {
		auto schema_name = listed->GetValue(0, row).ToString();
		auto table_name = listed->GetValue(1, row).ToString();
		for (auto &schema : catalog.schemas) {
			if (schema.second.name != schema_name) {
				continue;
			}
			bool known = false;
			for (auto &table : schema.second.tables) {
				known = known || table.second.name == table_name;
			}
			if (known) {
				continue;
			}
			Table table;
			table.id = ctx.model.NewId();
			table.name = table_name;
			// stored refers to the map's element; the calls below must fill that one, not the
			// local copy.
			auto &stored = schema.second.tables[table.id] = table;
			RefreshColumns(ctx, catalog, schema.second, stored);
			SnapshotFromEngine(ctx, catalog, schema.second, stored);
			// The version is part of the catalog's ETag in the catalog listing, so each adopted
			// table changes it.
			catalog.version++;
		}
	}
}

} // namespace fake
