// Engine values as the JSON of /queries/run rows: numbers stay numbers, nested values nest,
// BLOBs travel as Base64 and every other type as its text form.
#pragma once

#include "model.hpp"

#include "duckdb.hpp"

namespace fake {

Json ValueToJson(const duckdb::Value &value);

} // namespace fake
