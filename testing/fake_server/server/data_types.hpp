// The federation data_type JSON the server speaks, to and from the engine's types.
#pragma once

#include "model.hpp"

#include "duckdb.hpp"

namespace fake {

//! The data_type object describing an engine type. Types without a federation form are
//! described as "varchar" (BIT as "blob"), which is what the server would hand out too.
Json DataTypeOf(const duckdb::LogicalType &type);

//! The engine's SQL text for a data_type object (as sent in create-table and alter bodies).
//! Throws std::invalid_argument for a malformed or unknown data_type.
std::string SqlTypeOf(const Json &data_type, int depth = 0);

//! Double-quoted identifier and single-quoted literal for SQL text the server builds itself.
std::string QuoteIdent(const std::string &name);
std::string QuoteLiteral(const std::string &text);

} // namespace fake
