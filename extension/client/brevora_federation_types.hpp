//===----------------------------------------------------------------------===//
// The federation data_type: the server's JSON description of a column type, mapped both ways to
// engine types, and the fallback from a bare type name.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_json.hpp"
#include "duckdb.hpp"

namespace duckdb {

struct BrevoraColumnInfo;

class BrevoraFederationTypes {
public:
	//! Deepest nesting of data_type objects that is read (the top is depth 0).
	static constexpr idx_t MAX_DEPTH = 64;
};

bool IsFederationRepresentable(const LogicalType &type);
//! The data_type as a JSON value; types without a mapping are written as "varchar" (BIT as "blob").
BrevoraJson FederationTypeToJson(const LogicalType &type);
//! Compact JSON text of FederationTypeToJson.
string FederationTypeToString(const LogicalType &type);
//! False (output untouched) when the type is not representable.
bool TryFederationTypeToString(const LogicalType &type, string &out);
//! Raises InvalidInputException for anything that is not a readable data_type.
LogicalType ParseFederationDataType(const BrevoraJson &value, idx_t depth);
//! False for an empty text, malformed JSON or any error of ParseFederationDataType.
bool TryParseFederationDataType(const string &text, LogicalType &out);
//! The engine type text for a server type name (case-insensitive); unknown names pass through.
string MapFederationTypeName(const string &name);
//! False for the names whose text alone cannot say the real type: decimal, list, struct, map, geometry.
bool IsParameterlessTypeName(const string &name);
//! The engine type of a server column; sets `exact` to false when the type is a guess. Never raises.
LogicalType ResolveColumnType(ClientContext &context, const BrevoraColumnInfo &column, bool &exact);

} // namespace duckdb
