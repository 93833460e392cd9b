// The server's own engine: it holds every table's rows, writes the Parquet objects of each
// snapshot, computes their column statistics and runs the statements of /queries/run.
#pragma once

#include "model.hpp"

#include "duckdb.hpp"

#include <memory>
#include <string>
#include <vector>

namespace fake {

class Engine {
public:
	Engine();

	duckdb::DuckDB &Database() {
		return db_;
	}
	//! Runs SQL; an engine error becomes std::runtime_error with the engine's message.
	void Execute(const std::string &sql);
	std::unique_ptr<duckdb::MaterializedQueryResult> Query(const std::string &sql);
	//! Runs SQL with the given catalog and schema as the default for unqualified names.
	void ExecuteIn(const std::string &catalog, const std::string &schema, const std::string &sql);

	//! The columns of a table as the engine holds them (names, federation types, nullability).
	std::vector<Column> TableColumns(const std::string &catalog, const std::string &schema, const std::string &table);
	//! The result columns of a query, as a view over it shows them.
	std::vector<Column> QueryColumns(const std::string &catalog, const std::string &schema, const std::string &sql);

	//! Writes the rows of `select_sql` to a Parquet file; returns the number of rows written.
	int64_t CopyToParquet(const std::string &select_sql, const std::string &local_path);
	//! Writes the rows of `table`, in row order, as consecutive Parquet files of `per_file` rows each
	//! (the last one may hold fewer), one file per path.
	void CopyInParts(const std::string &table, int64_t per_file, const std::vector<std::string> &local_paths);
	int64_t CountParquetRows(const std::string &local_path);
	//! Per-column min/max (as text), null count and, for floating-point columns, contains_nan.
	Json ColumnStats(const std::string &local_path);

private:
	duckdb::DuckDB db_;
};

//! "c"."s"."t" for SQL text.
std::string Qualified(const std::string &catalog, const std::string &schema, const std::string &table);

} // namespace fake
