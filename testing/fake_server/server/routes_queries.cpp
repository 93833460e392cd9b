// POST /queries/run: the statement runs on the server's own engine over its tables and the
// rows come back as NDJSON. A statement that changes a table gives it a new snapshot.
#include "context.hpp"
#include "data_types.hpp"
#include "query_checks.hpp"
#include "query_policies.hpp"
#include "snapshots.hpp"
#include "value_json.hpp"

#include <chrono>

namespace fake {

namespace {

// A statement is checked, classed as a read or a possible write, and executed on a connection of
// its own, and its result is turned into one JSON object per line. A read runs inside a
// transaction in which rows outside the policies are hidden first, and that transaction is rolled
// back afterwards. For a possible write, fingerprints are taken before the run so that changed
// tables can be told apart after it. An exception thrown while the statement runs becomes a
// history entry with status error and a 400, and the exception type declared here selects a
// different error code.
struct MissingTableContext : std::runtime_error {
	using std::runtime_error::runtime_error;
};

//! Reads need no fingerprints: only statements other than queries can change a table.
bool MayWrite(ServerContext &ctx, const std::string &text) {
	try {
		duckdb::Connection con(ctx.engine.Database());
		// Parsing splits the text without running it, and one statement of another kind is enough:
		// "SELECT 1; DELETE FROM t" counts as a write.
		for (auto &statement : con.ExtractStatements(text)) {
			if (statement->type != duckdb::StatementType::SELECT_STATEMENT &&
			    statement->type != duckdb::StatementType::EXPLAIN_STATEMENT) {
				return true;
			}
		}
		return false;
	} catch (...) {
		// Text that cannot be parsed counts as a write; the error itself is not reported from
		// here.
		return true;
	}
}

// The value travels as text and is cast to the declared type, so "42" with an integer type binds
// the number 42. A missing value and a JSON null both bind a NULL of that type.
duckdb::Value ParameterValue(const Json &parameter) {
	if (!parameter.is_object() || !parameter.contains("data_type")) {
		throw std::invalid_argument("a parameter needs \"data_type\" and \"value\"");
	}
	auto type = duckdb::TransformStringToLogicalType(SqlTypeOf(parameter["data_type"]));
	// The conditional yields a temporary, which lives on because the reference is deduced as
	// const.
	auto &value = parameter.contains("value") ? parameter["value"] : Json();
	if (value.is_null()) {
		return duckdb::Value(type);
	}
	if (!value.is_string()) {
		throw std::invalid_argument("a parameter's \"value\" must be a string or null");
	}
	// Text that does not fit the type makes the cast throw, which the route answers with
	// QUERY_FAILED.
	return duckdb::Value(value.get<std::string>()).DefaultCastAs(type);
}

// A JSON object binds parameters by name, an array by position, and anything else binds none.
std::unique_ptr<duckdb::QueryResult> Run(duckdb::Connection &con, const std::string &text, const Json &parameters) {
	auto prepared = con.Prepare(text);
	if (prepared->HasError()) {
		throw std::runtime_error(prepared->GetError());
	}
	if (parameters.is_object()) {
		duckdb::case_insensitive_map_t<duckdb::BoundParameterData> named;
		for (auto &item : parameters.items()) {
			named[item.key()] = duckdb::BoundParameterData(ParameterValue(item.value()));
		}
		// The false asks for a materialized result instead of a stream, so execution errors show
		// in HasError before a row is read.
		return prepared->Execute(named, false);
	}
	duckdb::vector<duckdb::Value> values;
	if (parameters.is_array()) {
		for (auto &item : parameters) {
			values.push_back(ParameterValue(item));
		}
	}
	return prepared->Execute(values, false);
}

// Rows give a line each; other statements give a single count line. A DELETE of three rows yields
// {"count":3}, a CREATE TABLE {"count":0}.
std::string Ndjson(duckdb::QueryResult &result) {
	std::string body;
	if (result.properties.return_type != duckdb::StatementReturnType::QUERY_RESULT) {
		int64_t count = 0;
		auto chunk = result.Fetch();
		if (chunk && chunk->size() > 0 && result.properties.return_type == duckdb::StatementReturnType::CHANGED_ROWS) {
			count = chunk->GetValue(0, 0).GetValue<int64_t>();
		}
		Json line = Json::object();
		line["count"] = count;
		return line.dump() + "\n";
	}
	while (auto chunk = result.Fetch()) {
		if (chunk->size() == 0) {
			break;
		}
		for (duckdb::idx_t row = 0; row < chunk->size(); row++) {
			Json line = Json::object();
			for (duckdb::idx_t col = 0; col < chunk->ColumnCount(); col++) {
				line[result.names[col]] = ValueToJson(chunk->GetValue(col, row));
			}
			// Invalid UTF-8 is replaced, because the default handler of dump would throw on it.
			body += line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
		}
	}
	return body;
}

} // namespace

void RegisterQueryRoutes(ServerContext &ctx) {
	ctx.Route("POST", "/queries/run", [&ctx](const httplib::Request &req, httplib::Response &res) {
		Json body;
		if (!ReadJsonBody(req, res, body)) {
			return;
		}
		auto text = body.value("text", std::string());
		auto catalog = ctx.model.FindCatalog(body.value("catalog_id", int64_t(-1)));
		if (text.empty() || !catalog) {
			SendError(res, 404, "CATALOG_NOT_FOUND", "a statement needs its \"text\" and a known \"catalog_id\"");
			return;
		}
		std::string use = QuoteIdent(catalog->name);
		if (body.contains("schema_id") && body["schema_id"].is_number_integer()) {
			auto schema = ctx.model.FindSchema(catalog->id, body["schema_id"].get<int64_t>());
			if (!schema) {
				SendError(res, 404, "SCHEMA_NOT_FOUND", "no such schema");
				return;
			}
			use += "." + QuoteIdent(schema->name);
		}
		if (!CheckQueryRequest(ctx, *catalog, text, body, res)) {
			return;
		}
		HistoryEntry entry;
		entry.id = ctx.model.NewId();
		entry.catalog_id = catalog->id;
		entry.text = text;
		entry.source = "queries/run";
		entry.finished = true;
		auto started = std::chrono::steady_clock::now();
		auto writes = MayWrite(ctx, text);
		// Must be taken before the run, as it is the state the tables are compared with
		// afterwards.
		auto before = writes ? Fingerprint(ctx, *catalog) : Fingerprints();
		std::string ndjson;
		try {
			// USE changes the state of a connection, so a fresh one keeps the choice from reaching
			// other requests.
			duckdb::Connection con(ctx.engine.Database());
			auto used = con.Query("USE " + use);
			if (used->HasError()) {
				throw std::runtime_error(used->GetError());
			}
			bool has_schema = body.contains("schema_id") && body["schema_id"].is_number_integer();
			// Without a schema_id, USE names just the catalog. The check stands before Run, so a
			// refused statement is never executed.
			auto unqualified = has_schema ? std::string() : UnqualifiedTableName(con, text);
			if (!unqualified.empty()) {
				throw MissingTableContext("no default schema was sent, so the table name \"" + unqualified +
				                          "\" resolves in no schema");
			}
			// A read sees a protected table only through its row predicate; the rows hidden for
			// it come back when the read's transaction is rolled back.
			if (!writes) {
				con.BeginTransaction();
				HideRowsOutsidePolicies(con, *catalog);
			}
			auto result = Run(con, text, body.contains("parameters") ? body["parameters"] : Json());
			if (result->HasError()) {
				throw std::runtime_error(result->GetError());
			}
			// The text is built while the read's transaction is still open.
			ndjson = Ndjson(*result);
			if (!writes) {
				con.Rollback();
			}
		} catch (const std::exception &error) {
			entry.finish = {{"status", "error"}, {"message", error.what()}};
			ctx.model.history.push_back(entry);
			bool missing_context = dynamic_cast<const MissingTableContext *>(&error) != nullptr;
			SendError(res, 400, missing_context ? "QUERY_TABLE_CONTEXT_MISSING" : "QUERY_FAILED", error.what());
			return;
		}
		if (writes) {
			SnapshotChangedTables(ctx, *catalog, before);
			AdoptCreatedTables(ctx, *catalog);
		}
		auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
		entry.finish = {{"status", "success"}, {"duration_ms", elapsed.count()}};
		ctx.model.history.push_back(entry);
		res.status = 200;
		StreamInPieces(res, std::move(ndjson));
	});
}

} // namespace fake
