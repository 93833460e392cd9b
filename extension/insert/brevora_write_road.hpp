//===----------------------------------------------------------------------===//
// Which road the rows of a write take to the server. The engine's Parquet writer changes some
// values on the way (128-bit integers become DOUBLE, an INTERVAL keeps only milliseconds and no
// negative part, a TIME WITH TIME ZONE loses its offset), and a file column typed other than the
// table's column would also be read back with a type warning on every scan. Rows that a file
// would change go as an INSERT statement instead, which the server reads exactly; a value that
// neither road carries is refused before anything is sent, with a cast that works.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class ColumnDataCollection;

//! How much of a type the engine's Parquet file carries unchanged (same type, same value).
enum class BrevoraParquetFit : uint8_t { EVERY_VALUE, SOME_VALUES, NO_VALUE };

//! Nested types fit as their least fitting member; a nested member that fits only some values
//! counts as fitting none, so that values are checked only at the top level.
BrevoraParquetFit ParquetFitOf(const LogicalType &type);
//! For a type that fits some values: whether this one reads back unchanged.
bool ParquetCarriesValue(const Value &value);

//! The first column (by index) holding a value the file would change; INVALID_INDEX when the
//! file carries every row.
idx_t FirstColumnParquetWouldChange(ColumnDataCollection &rows);

//! The road of one batch of rows, and why it is the statement when it is.
struct BrevoraRowsRoad {
	bool by_statement = false;
	string why;
};

//! The file when it carries every row; else the statement, once it is clear that the statement
//! carries every value (server parameters when `server_parameters`, else literals). Raises,
//! naming the column and a cast, when neither road does.
BrevoraRowsRoad ChooseRowsRoad(const string &table, const vector<string> &names, ColumnDataCollection &rows,
                               bool server_parameters);

//! A type to cast to that the server's column vocabulary states and that reaches the server
//! unchanged: ARRAY becomes a list, other types without a server form become VARCHAR, and with
//! `lossy_as_text` so do the types the file changes.
LogicalType SuggestedWriteType(const LogicalType &type, bool lossy_as_text);

//! "CAST(<column> AS <type>)", the column written as an identifier.
string SuggestedCastText(const string &column, const LogicalType &type);

//! Refuses a table column whose type the server cannot hold (ARRAY, ENUM, UNION, BIGNUM, BIT and
//! the like would arrive as other types), naming the column and a cast that works.
void CheckServerCanHoldColumns(const string &table, const vector<string> &names, const vector<LogicalType> &types);

} // namespace duckdb
