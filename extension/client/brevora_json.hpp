//===----------------------------------------------------------------------===//
// The JSON document type of the federation interface. Objects keep the order in which their
// members were written, both when we read an answer and when we build a request body.
//===----------------------------------------------------------------------===//
#pragma once

#include <nlohmann/json.hpp>

namespace duckdb {

using BrevoraJson = nlohmann::ordered_json;

} // namespace duckdb
