/*
 * Runs SQL against one DuckDB database and turns failed results into exceptions. Each method opens
 * its own connection, so a default schema set with USE or a temporary table lasts for one call
 * only; methods that need such state keep one connection across their statements. Column
 * descriptions go through DataTypeOf, whether they come from a table or a prepared query. Row
 * counts and statistics of Parquet files are read back from the files themselves, not from the
 * tables they came from.
 */
#include "engine.hpp"

#include "data_types.hpp"

#include <stdexcept>

namespace fake {

using duckdb::LogicalTypeId;

namespace {

// Decides whether ColumnStats reports a minimum and maximum. Types outside the list, such as
// BOOLEAN, BLOB, UUID and nested ones, get a null count only.
bool HasMinMax(const duckdb::LogicalType &type) {
	switch (type.id()) {
	case LogicalTypeId::TINYINT:
	case LogicalTypeId::SMALLINT:
	case LogicalTypeId::INTEGER:
	case LogicalTypeId::BIGINT:
	case LogicalTypeId::UTINYINT:
	case LogicalTypeId::USMALLINT:
	case LogicalTypeId::UINTEGER:
	case LogicalTypeId::UBIGINT:
	case LogicalTypeId::HUGEINT:
	case LogicalTypeId::DECIMAL:
	case LogicalTypeId::FLOAT:
	case LogicalTypeId::DOUBLE:
	case LogicalTypeId::DATE:
	case LogicalTypeId::TIME:
	case LogicalTypeId::TIMESTAMP:
	case LogicalTypeId::TIMESTAMP_SEC:
	case LogicalTypeId::TIMESTAMP_MS:
	case LogicalTypeId::TIMESTAMP_NS:
	case LogicalTypeId::TIMESTAMP_TZ:
	case LogicalTypeId::VARCHAR:
		return true;
	default:
		return false;
	}
}

bool IsFloating(const duckdb::LogicalType &type) {
	return type.id() == LogicalTypeId::FLOAT || type.id() == LogicalTypeId::DOUBLE;
}

// type_name holds only the name, so DECIMAL(10,2) gives "decimal" while precision and scale stay
// in data_type.
Column ColumnOf(const std::string &name, const duckdb::LogicalType &type, bool nullable) {
	Column column;
	column.name = name;
	column.data_type = DataTypeOf(type);
	column.type_name = column.data_type["name"].get<std::string>();
	column.nullable = nullable;
	return column;
}

} // namespace

// Each part is quoted on its own, so a dot inside a name does not split it.
std::string Qualified(const std::string &catalog, const std::string &schema, const std::string &table) {
	return QuoteIdent(catalog) + "." + QuoteIdent(schema) + "." + QuoteIdent(table);
}

// A null path opens an in-memory database, so nothing outlives this object.
Engine::Engine() : db_(nullptr) {
}

void Engine::Execute(const std::string &sql) {
	Query(sql);
}

// The result is fully materialized, so it stays usable after the connection closes on return.
std::unique_ptr<duckdb::MaterializedQueryResult> Engine::Query(const std::string &sql) {
	duckdb::Connection con(db_);
	auto result = con.Query(sql);
	if (result->HasError()) {
		throw std::runtime_error(result->GetError());
	}
	return std::move(result);
}

void Engine::ExecuteIn(const std::string &catalog, const std::string &schema, const std::string &sql) {
	duckdb::Connection con(db_);
	// Both statements must share the connection, because USE changes the default of that
	// connection alone. If USE fails, the second statement is not run.
	for (auto &statement : {"USE " + QuoteIdent(catalog) + "." + QuoteIdent(schema), sql}) {
		auto result = con.Query(statement);
		if (result->HasError()) {
			throw std::runtime_error(result->GetError());
		}
	}
}

std::vector<Column> Engine::TableColumns(const std::string &catalog, const std::string &schema,
                                         const std::string &table) {
	duckdb::Connection con(db_);
	auto info = con.TableInfo(catalog, schema, table);
	if (!info) {
		throw std::runtime_error("table " + Qualified(catalog, schema, table) + " does not exist in the engine");
	}
	// Nullability lives in the constraints, which the description does not carry.
	auto not_null = Query("SELECT column_name FROM duckdb_columns() WHERE database_name = " + QuoteLiteral(catalog) +
	                      " AND schema_name = " + QuoteLiteral(schema) + " AND table_name = " + QuoteLiteral(table) +
	                      " AND NOT is_nullable");
	std::set<std::string> required;
	for (duckdb::idx_t row = 0; row < not_null->RowCount(); row++) {
		required.insert(not_null->GetValue(0, row).ToString());
	}
	std::vector<Column> columns;
	for (auto &definition : info->columns) {
		columns.push_back(ColumnOf(definition.GetName(), definition.GetType(), !required.count(definition.GetName())));
	}
	return columns;
}

// The query is prepared but not run: binding it is enough to learn names and types. A query result
// carries no NOT NULL constraint, so columns are marked nullable.
std::vector<Column> Engine::QueryColumns(const std::string &catalog, const std::string &schema,
                                         const std::string &sql) {
	duckdb::Connection con(db_);
	auto use = con.Query("USE " + QuoteIdent(catalog) + "." + QuoteIdent(schema));
	if (use->HasError()) {
		throw std::runtime_error(use->GetError());
	}
	auto prepared = con.Prepare(sql);
	if (prepared->HasError()) {
		throw std::runtime_error(prepared->GetError());
	}
	std::vector<Column> columns;
	auto &names = prepared->GetNames();
	auto &types = prepared->GetTypes();
	for (size_t i = 0; i < names.size() && i < types.size(); i++) {
		columns.push_back(ColumnOf(names[i], types[i], true));
	}
	return columns;
}

int64_t Engine::CopyToParquet(const std::string &select_sql, const std::string &local_path) {
	auto result = Query("COPY (" + select_sql + ") TO " + QuoteLiteral(local_path) + " (FORMAT parquet)");
	// COPY answers with a single row holding the number of rows written.
	return result->RowCount() > 0 ? result->GetValue(0, 0).GetValue<int64_t>() : 0;
}

void Engine::CopyInParts(const std::string &table, int64_t per_file, const std::vector<std::string> &local_paths) {
	// A file per LIMIT/OFFSET would scan and sort the whole table once per file. A fresh copy in row
	// order numbers its rows without gaps (the table's own may have them, after deletes), so each
	// file is a row-id range that the scan finds by its zone maps alone. The copy is temporary, so
	// it lives on one connection and no other statement sees it.
	duckdb::Connection con(db_);
	// Keeps the statements on this one connection, without which the later ones would not find the
	// temporary table.
	auto run = [&con](const std::string &sql) {
		auto result = con.Query(sql);
		if (result->HasError()) {
			throw std::runtime_error(result->GetError());
		}
	};
	run("CREATE TEMP TABLE __parts AS SELECT * FROM " + table + " ORDER BY rowid");
	for (size_t part = 0; part < local_paths.size(); part++) {
		// With per_file 100 and three paths the ranges are 0-99, 100-199 and 200-299, so 250 rows
		// leave 50 in the last file. Rows beyond the last range are not written, so the caller has
		// to pass enough paths.
		auto first = static_cast<int64_t>(part) * per_file;
		run("COPY (SELECT * FROM temp.__parts WHERE rowid >= " + std::to_string(first) +
		    " AND rowid < " + std::to_string(first + per_file) + " ORDER BY rowid) TO " +
		    QuoteLiteral(local_paths[part]) + " (FORMAT parquet)");
	}
	// If a statement above throws, this is skipped, but the temporary table still goes away with
	// its connection.
	run("DROP TABLE temp.__parts");
}

int64_t Engine::CountParquetRows(const std::string &local_path) {
	auto result = Query("SELECT count(*) FROM read_parquet(" + QuoteLiteral(local_path) + ", hive_partitioning = false)");
	return result->GetValue(0, 0).GetValue<int64_t>();
}

// Works in two steps: plan the aggregates for each column, then compute them all in one scan of
// the file.
Json Engine::ColumnStats(const std::string &local_path) {
	// Hive partitioning is off because a directory such as p=1 in the path would otherwise add a
	// column p that the file does not hold.
	auto source = "read_parquet(" + QuoteLiteral(local_path) + ", hive_partitioning = false)";
	// LIMIT 0 returns names and types without any rows.
	auto probe = Query("SELECT * FROM " + source + " LIMIT 0");
	std::string select;
	struct Planned {
		std::string name;
		bool min_max, nan;
	};
	std::vector<Planned> planned;
	for (duckdb::idx_t i = 0; i < probe->ColumnCount(); i++) {
		auto &name = probe->names[i];
		auto &type = probe->types[i];
		auto column = QuoteIdent(name);
		Planned plan{name, HasMinMax(type), IsFloating(type)};
		// count(column) skips nulls, so the difference is the null count: 5 rows with 2 nulls give
		// 5 - 3 = 2.
		select += std::string(select.empty() ? "" : ", ") + "count(*) - count(" + column + ")";
		if (plan.min_max) {
			select += ", min(" + column + ")::VARCHAR, max(" + column + ")::VARCHAR";
		}
		if (plan.nan) {
			// bool_or gives NULL when the column has no non-null value; coalesce turns that into
			// false so the later read as a bool works.
			select += ", coalesce(bool_or(isnan(" + column + ")), false)";
		}
		planned.push_back(plan);
	}
	Json stats = Json::object();
	if (planned.empty()) {
		return stats;
	}
	auto result = Query("SELECT " + select + " FROM " + source);
	// Walks the result in the order the select list was built: null count, min, max, NaN flag. A
	// DOUBLE takes four slots, a VARCHAR three and a BOOLEAN one, so a change to one loop needs
	// the same change in the other.
	duckdb::idx_t index = 0;
	for (auto &plan : planned) {
		Json entry = Json::object();
		auto nulls = result->GetValue(index++, 0);
		if (plan.min_max) {
			auto min = result->GetValue(index++, 0);
			auto max = result->GetValue(index++, 0);
			// Both are null for an empty file or an all-null column, and the entry then leaves
			// them out. Their slots have been consumed either way.
			if (!min.IsNull() && !max.IsNull()) {
				entry["min"] = min.ToString();
				entry["max"] = max.ToString();
			}
		}
		entry["null_count"] = nulls.GetValue<int64_t>();
		if (plan.nan) {
			entry["contains_nan"] = result->GetValue(index++, 0).GetValue<bool>();
		}
		stats[plan.name] = entry;
	}
	return stats;
}

} // namespace fake
