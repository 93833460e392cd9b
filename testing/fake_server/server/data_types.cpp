/*
 * Translates column types between DuckDB and the JSON form, and quotes names and text for SQL.
 * DataTypeOf walks an engine type and SqlTypeOf walks a JSON description, both calling themselves
 * for the parts of lists, maps and structs. The two are not exact inverses, since several engine
 * types share one JSON name. SqlTypeOf takes input from outside, so it checks shape, ranges and
 * depth and throws where DataTypeOf falls back to a default.
 */
#include "data_types.hpp"

#include <stdexcept>
#include <unordered_map>

namespace fake {

using duckdb::LogicalType;
using duckdb::LogicalTypeId;

namespace {

// Types that need no parameters. Keys are lower case because SqlTypeOf lowers the name before
// looking it up. "json" becomes VARCHAR, so such a column is described as "varchar" when read
// back.
const std::unordered_map<std::string, std::string> &SimpleNames() {
	static const std::unordered_map<std::string, std::string> names = {
	    {"boolean", "BOOLEAN"},         {"int8", "TINYINT"},         {"int16", "SMALLINT"},
	    {"int32", "INTEGER"},           {"int64", "BIGINT"},         {"uint8", "UTINYINT"},
	    {"uint16", "USMALLINT"},        {"uint32", "UINTEGER"},      {"uint64", "UBIGINT"},
	    {"hugeint", "HUGEINT"},         {"uhugeint", "UHUGEINT"},    {"float32", "FLOAT"},
	    {"float64", "DOUBLE"},          {"date", "DATE"},            {"time", "TIME"},
	    {"timetz", "TIMETZ"},           {"timestamp", "TIMESTAMP"},  {"timestamp_s", "TIMESTAMP_S"},
	    {"timestamp_ms", "TIMESTAMP_MS"}, {"timestamp_ns", "TIMESTAMP_NS"}, {"timestamptz", "TIMESTAMPTZ"},
	    {"interval", "INTERVAL"},       {"varchar", "VARCHAR"},      {"json", "VARCHAR"},
	    {"blob", "BLOB"},               {"uuid", "UUID"}};
	return names;
}

Json Named(const char *name) {
	Json out = Json::object();
	out["name"] = name;
	return out;
}

} // namespace

// A nested type gives a nested object: INTEGER[] becomes a "list" whose value_type is {"name":
// "int32"}.
Json DataTypeOf(const LogicalType &type) {
	switch (type.id()) {
	case LogicalTypeId::BOOLEAN:
		return Named("boolean");
	case LogicalTypeId::TINYINT:
		return Named("int8");
	case LogicalTypeId::SMALLINT:
		return Named("int16");
	case LogicalTypeId::INTEGER:
		return Named("int32");
	case LogicalTypeId::BIGINT:
		return Named("int64");
	case LogicalTypeId::UTINYINT:
		return Named("uint8");
	case LogicalTypeId::USMALLINT:
		return Named("uint16");
	case LogicalTypeId::UINTEGER:
		return Named("uint32");
	case LogicalTypeId::UBIGINT:
		return Named("uint64");
	case LogicalTypeId::HUGEINT:
		return Named("hugeint");
	case LogicalTypeId::UHUGEINT:
		return Named("uhugeint");
	case LogicalTypeId::FLOAT:
		return Named("float32");
	case LogicalTypeId::DOUBLE:
		return Named("float64");
	case LogicalTypeId::DECIMAL: {
		auto out = Named("decimal");
		// SqlTypeOf refuses a decimal without both numbers in range, so they have to be part of
		// the description.
		out["precision"] = duckdb::DecimalType::GetWidth(type);
		out["scale"] = duckdb::DecimalType::GetScale(type);
		return out;
	}
	case LogicalTypeId::DATE:
		return Named("date");
	case LogicalTypeId::TIME:
		return Named("time");
	case LogicalTypeId::TIME_TZ:
		return Named("timetz");
	case LogicalTypeId::TIMESTAMP:
		return Named("timestamp");
	case LogicalTypeId::TIMESTAMP_SEC:
		return Named("timestamp_s");
	case LogicalTypeId::TIMESTAMP_MS:
		return Named("timestamp_ms");
	case LogicalTypeId::TIMESTAMP_NS:
		return Named("timestamp_ns");
	case LogicalTypeId::TIMESTAMP_TZ:
		return Named("timestamptz");
	case LogicalTypeId::INTERVAL:
		return Named("interval");
	case LogicalTypeId::BLOB:
	// BIT shares the blob form, so a BIT column sent back through SqlTypeOf comes out as BLOB.
	case LogicalTypeId::BIT:
		return Named("blob");
	case LogicalTypeId::UUID:
		return Named("uuid");
	case LogicalTypeId::LIST: {
		auto out = Named("list");
		out["value_type"] = DataTypeOf(duckdb::ListType::GetChildType(type));
		return out;
	}
	case LogicalTypeId::MAP: {
		auto out = Named("map");
		out["key_type"] = DataTypeOf(duckdb::MapType::KeyType(type));
		out["value_type"] = DataTypeOf(duckdb::MapType::ValueType(type));
		return out;
	}
	case LogicalTypeId::STRUCT: {
		auto out = Named("struct");
		Json keys = Json::object();
		for (auto &child : duckdb::StructType::GetChildTypes(type)) {
			keys[child.first] = DataTypeOf(child.second);
		}
		out["keys"] = keys;
		return out;
	}
	// VARCHAR itself lands here, along with types such as enums that have no case above.
	default:
		return Named("varchar");
	}
}

// Builds the text from the inside out: a list whose value_type is a decimal with precision 10 and
// scale 2 gives DECIMAL(10,2)[].
std::string SqlTypeOf(const Json &data_type, int depth) {
	// Levels 0 to 64 are accepted. Without a limit, a deeply nested request body could recurse
	// until the stack runs out.
	if (depth > 64) {
		throw std::invalid_argument("data_type nests too deeply");
	}
	if (!data_type.is_object() || !data_type.contains("name") || !data_type["name"].is_string()) {
		throw std::invalid_argument("data_type has no string \"name\"");
	}
	std::string name = data_type["name"].get<std::string>();
	for (auto &c : name) {
		// The cast to unsigned char matters: tolower is undefined for negative values, which plain
		// char can hold for non-ASCII bytes.
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	auto simple = SimpleNames().find(name);
	if (simple != SimpleNames().end()) {
		return simple->second;
	}
	if (name == "decimal") {
		auto &p = data_type["precision"], &s = data_type["scale"];
		// Integer checks come before the reads, so get is never called on text or a fraction. 38
		// is the widest decimal DuckDB has, and scale may equal precision, as in DECIMAL(4,4).
		if (!p.is_number_integer() || !s.is_number_integer() || p.get<int64_t>() < 1 || p.get<int64_t>() > 38 ||
		    s.get<int64_t>() < 0 || s.get<int64_t>() > p.get<int64_t>()) {
			throw std::invalid_argument("decimal data_type needs precision 1..38 and scale 0..precision");
		}
		return "DECIMAL(" + std::to_string(p.get<int64_t>()) + "," + std::to_string(s.get<int64_t>()) + ")";
	}
	// A list without value_type does not match here or below and ends at the final throw; an
	// incomplete map does the same.
	if (name == "list" && data_type.contains("value_type")) {
		return SqlTypeOf(data_type["value_type"], depth + 1) + "[]";
	}
	if (name == "map" && data_type.contains("key_type") && data_type.contains("value_type")) {
		return "MAP(" + SqlTypeOf(data_type["key_type"], depth + 1) + ", " +
		       SqlTypeOf(data_type["value_type"], depth + 1) + ")";
	}
	// A struct needs at least one field, since an empty STRUCT() is not a type the engine can
	// create.
	if (name == "struct" && data_type.contains("keys") && data_type["keys"].is_object() &&
	    !data_type["keys"].empty()) {
		std::string out = "STRUCT(";
		bool first = true;
		for (auto &field : data_type["keys"].items()) {
			// Field names are quoted because they may hold spaces, quotes or keywords. Fields a
			// (int32) and b (varchar) give STRUCT("a" INTEGER, "b" VARCHAR).
			out += (first ? "" : ", ") + QuoteIdent(field.key()) + " " + SqlTypeOf(field.value(), depth + 1);
			first = false;
		}
		return out + ")";
	}
	throw std::invalid_argument("unsupported data_type \"" + name + "\"");
}

// An inner double quote is doubled, so a"b becomes "a""b" and stays one identifier.
std::string QuoteIdent(const std::string &name) {
	std::string out = "\"";
	for (char c : name) {
		out += c;
		if (c == '"') {
			out += '"';
		}
	}
	return out + "\"";
}

// An inner single quote is doubled, so it's becomes 'it''s'. Backslashes have no special meaning
// in a plain SQL literal and pass unchanged.
std::string QuoteLiteral(const std::string &text) {
	std::string out = "'";
	for (char c : text) {
		out += c;
		if (c == '\'') {
			out += '\'';
		}
	}
	return out + "'";
}

} // namespace fake
