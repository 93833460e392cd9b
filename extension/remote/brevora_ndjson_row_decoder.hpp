//===----------------------------------------------------------------------===//
// Turns the NDJSON lines of a /queries/run answer into rows of an engine chunk, each JSON value
// converted to the type its column crosses the wire as. A line that does not fit the bound
// result exactly is refused with an input error, never an internal one: the decoder runs while
// a statement executes, where an internal error would invalidate the whole database.
// CheckNdjsonRepresentable names the types this transport cannot carry, so a statement is
// refused before it is sent rather than after its rows arrive.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

#include <nlohmann/json.hpp>

namespace duckdb {

class BrevoraNdjsonRowDecoder {
public:
	//! Rows written into one chunk before the caller hands it on.
	static constexpr idx_t ROWS_PER_CHUNK = STANDARD_VECTOR_SIZE;
	//! Deepest nesting of arrays and objects a line may carry; deeper lines are refused unparsed.
	static constexpr idx_t MAX_NESTING = 256;

	//! names empty: values are taken by position. Raises InvalidInputException when names are
	//! given and their number differs from the number of types.
	BrevoraNdjsonRowDecoder(vector<LogicalType> types, vector<string> names);

	//! Writes row `row` of every column of `chunk`; leaves the cardinality alone.
	void DecodeLine(const char *line, idx_t length, DataChunk &chunk, idx_t row) const;

	const vector<LogicalType> &Types() const {
		return types;
	}

private:
	vector<LogicalType> types;
	vector<string> names;
	bool by_name;
};

//! Raises InvalidInputException when the JSON kind does not fit the type.
Value ConvertNdjsonValue(const nlohmann::ordered_json &value, const LogicalType &type);

//! True when values of the type can cross the wire; false with `reason` set when not.
bool CheckNdjsonRepresentable(const LogicalType &type, string &reason);

//! The kind of a JSON value as the refusals name it ("null", "object", "number", ...).
string NdjsonKindName(const nlohmann::ordered_json &value);

} // namespace duckdb
