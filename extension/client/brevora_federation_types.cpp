/*
 * Translates between DuckDB types and the JSON type descriptions used for federation. Writing
 * walks a type recursively and falls back to varchar for what it has no name for, so a separate
 * check tells whether a type survives unchanged. Reading is strict: it raises on an unknown name,
 * a missing member or too deep nesting. For columns without a structured description,
 * ResolveColumnType turns type text into a type and reports through a flag when the result is only
 * an approximation.
 */
#include "client/brevora_federation_types.hpp"

#include "client/brevora_records.hpp"
#include "duckdb/common/string_util.hpp"

namespace duckdb {

namespace {

struct SimpleTypeName {
	const char *name;
	LogicalTypeId id;
};

// Names that carry no further members, in both directions; "json" is read only.
const SimpleTypeName SIMPLE_TYPES[] = {
    {"boolean", LogicalTypeId::BOOLEAN},     {"int8", LogicalTypeId::TINYINT},
    {"int16", LogicalTypeId::SMALLINT},      {"int32", LogicalTypeId::INTEGER},
    {"int64", LogicalTypeId::BIGINT},        {"uint8", LogicalTypeId::UTINYINT},
    {"uint16", LogicalTypeId::USMALLINT},    {"uint32", LogicalTypeId::UINTEGER},
    {"uint64", LogicalTypeId::UBIGINT},      {"hugeint", LogicalTypeId::HUGEINT},
    {"uhugeint", LogicalTypeId::UHUGEINT},   {"float32", LogicalTypeId::FLOAT},
    {"float64", LogicalTypeId::DOUBLE},      {"date", LogicalTypeId::DATE},
    {"time", LogicalTypeId::TIME},           {"timetz", LogicalTypeId::TIME_TZ},
    {"timestamp", LogicalTypeId::TIMESTAMP}, {"timestamp_s", LogicalTypeId::TIMESTAMP_SEC},
    {"timestamp_ms", LogicalTypeId::TIMESTAMP_MS}, {"timestamp_ns", LogicalTypeId::TIMESTAMP_NS},
    {"timestamptz", LogicalTypeId::TIMESTAMP_TZ}, {"interval", LogicalTypeId::INTERVAL},
    {"varchar", LogicalTypeId::VARCHAR},     {"blob", LogicalTypeId::BLOB},
    {"uuid", LogicalTypeId::UUID}};

// Built once on first use. "json" is added here and not to the table, so reading accepts it as
// VARCHAR while SimpleNameOf still answers "varchar".
const unordered_map<string, LogicalTypeId> &SimpleTypesByName() {
	static const unordered_map<string, LogicalTypeId> by_name = [] {
		unordered_map<string, LogicalTypeId> result;
		for (auto &entry : SIMPLE_TYPES) {
			result.emplace(entry.name, entry.id);
		}
		result.emplace("json", LogicalTypeId::VARCHAR);
		return result;
	}();
	return by_name;
}

// Null means that the type has no simple name, which covers the nested types and DECIMAL as well
// as types with no mapping at all.
const char *SimpleNameOf(LogicalTypeId id) {
	for (auto &entry : SIMPLE_TYPES) {
		if (entry.id == id) {
			return entry.name;
		}
	}
	return nullptr;
}

// SQL type texts for when only a type's name is known. Without its parameters a decimal gets
// DECIMAL(18,3), and nested types become VARCHAR because their element types are unknown.
const case_insensitive_map_t<string> &FallbackTypeTexts() {
	static const case_insensitive_map_t<string> table {
	    {"boolean", "BOOLEAN"},       {"int8", "TINYINT"},         {"int16", "SMALLINT"},
	    {"int32", "INTEGER"},         {"int64", "BIGINT"},         {"uint8", "UTINYINT"},
	    {"uint16", "USMALLINT"},      {"uint32", "UINTEGER"},      {"uint64", "UBIGINT"},
	    {"hugeint", "HUGEINT"},       {"uhugeint", "UHUGEINT"},    {"float32", "FLOAT"},
	    {"float64", "DOUBLE"},        {"decimal", "DECIMAL(18,3)"}, {"time", "TIME"},
	    {"timetz", "TIMETZ"},         {"date", "DATE"},            {"timestamp", "TIMESTAMP"},
	    {"timestamptz", "TIMESTAMPTZ"}, {"timestamp_s", "TIMESTAMP_S"}, {"timestamp_ms", "TIMESTAMP_MS"},
	    {"timestamp_ns", "TIMESTAMP_NS"}, {"interval", "INTERVAL"}, {"varchar", "VARCHAR"},
	    {"blob", "BLOB"},             {"json", "VARCHAR"},         {"uuid", "UUID"},
	    {"struct", "VARCHAR"},        {"list", "VARCHAR"},         {"map", "VARCHAR"},
	    {"geometry", "VARCHAR"}};
	return table;
}

// Names that do not fix a type by themselves: "decimal" lacks precision and scale, "list" its
// element type.
const case_insensitive_set_t &InexactTypeNames() {
	static const case_insensitive_set_t names {"decimal", "list", "struct", "map", "geometry"};
	return names;
}

} // namespace

// Nested types qualify only if every part does: a list of structs with one BIT field is refused
// because of that field.
bool IsFederationRepresentable(const LogicalType &type) {
	switch (type.id()) {
	case LogicalTypeId::DECIMAL:
	// Accepted although it has no name of its own; FederationTypeToJson writes it as varchar.
	case LogicalTypeId::SQLNULL:
		return true;
	case LogicalTypeId::LIST:
		return IsFederationRepresentable(ListType::GetChildType(type));
	case LogicalTypeId::MAP:
		return IsFederationRepresentable(MapType::KeyType(type)) && IsFederationRepresentable(MapType::ValueType(type));
	case LogicalTypeId::STRUCT:
		for (auto &child : StructType::GetChildTypes(type)) {
			if (!IsFederationRepresentable(child.second)) {
				return false;
			}
		}
		return true;
	default:
		return SimpleNameOf(type.id()) != nullptr;
	}
}

// Does not refuse unsupported types, so call IsFederationRepresentable first when the exact type
// matters. DECIMAL(10,2)[] becomes a "list" node whose value_type is a "decimal" node with
// precision 10 and scale 2.
BrevoraJson FederationTypeToJson(const LogicalType &type) {
	BrevoraJson result = BrevoraJson::object();
	switch (type.id()) {
	case LogicalTypeId::DECIMAL:
		result["name"] = "decimal";
		result["precision"] = static_cast<int64_t>(DecimalType::GetWidth(type));
		result["scale"] = static_cast<int64_t>(DecimalType::GetScale(type));
		return result;
	case LogicalTypeId::LIST:
		result["name"] = "list";
		result["value_type"] = FederationTypeToJson(ListType::GetChildType(type));
		return result;
	case LogicalTypeId::MAP:
		result["name"] = "map";
		result["key_type"] = FederationTypeToJson(MapType::KeyType(type));
		result["value_type"] = FederationTypeToJson(MapType::ValueType(type));
		return result;
	case LogicalTypeId::STRUCT: {
		result["name"] = "struct";
		BrevoraJson keys = BrevoraJson::object();
		for (auto &child : StructType::GetChildTypes(type)) {
			keys[child.first] = FederationTypeToJson(child.second);
		}
		result["keys"] = std::move(keys);
		return result;
	}
	// Written as blob, yet IsFederationRepresentable says no to BIT, since reading "blob" back
	// gives BLOB.
	case LogicalTypeId::BIT:
		result["name"] = "blob";
		return result;
	default: {
		auto name = SimpleNameOf(type.id());
		result["name"] = name ? name : "varchar";
		return result;
	}
	}
}

string FederationTypeToString(const LogicalType &type) {
	return FederationTypeToJson(type).dump();
}

// The strict form of FederationTypeToString: a type that would be approximated gives false and
// leaves out untouched.
bool TryFederationTypeToString(const LogicalType &type, string &out) {
	if (!IsFederationRepresentable(type)) {
		return false;
	}
	out = FederationTypeToString(type);
	return true;
}

static const BrevoraJson *FindMember(const BrevoraJson &object, const char *key) {
	auto entry = object.find(key);
	return entry == object.end() ? nullptr : &*entry;
}

LogicalType ParseFederationDataType(const BrevoraJson &value, idx_t depth) {
	// Bounds the recursion, so deeply nested input ends in an error and not in a stack overflow.
	// The outermost node has depth 0, and a node at exactly MAX_DEPTH is still read.
	if (depth > BrevoraFederationTypes::MAX_DEPTH) {
		throw InvalidInputException("federation data_type nests deeper than %llu levels; refusing to parse",
		                            static_cast<uint64_t>(BrevoraFederationTypes::MAX_DEPTH));
	}
	// The object test comes first so that a bare string or an array gets the error below and is
	// not searched for members.
	const BrevoraJson *name_member = value.is_object() ? FindMember(value, "name") : nullptr;
	if (!name_member || !name_member->is_string()) {
		throw InvalidInputException("federation data_type node has no 'name' discriminator");
	}
	// Names match in any letter case; member keys such as "value_type" must match exactly.
	auto name = StringUtil::Lower(name_member->get<string>());
	auto &simple = SimpleTypesByName();
	auto simple_entry = simple.find(name);
	if (simple_entry != simple.end()) {
		return LogicalType(simple_entry->second);
	}
	if (name == "decimal") {
		auto precision = FindMember(value, "precision");
		auto scale = FindMember(value, "scale");
		// Only JSON integers count: 18.0 and "18" are both refused.
		if (!precision || !scale || !precision->is_number_integer() || !scale->is_number_integer()) {
			throw InvalidInputException("federation decimal data_type is missing precision/scale");
		}
		auto width = precision->get<int64_t>();
		auto digits = scale->get<int64_t>();
		// Checked at 64 bits before the narrowing casts, as 266 would otherwise wrap to a width of
		// 10. (38,38) passes, (5,6) does not.
		if (width < 1 || width > 38 || digits < 0 || digits > width) {
			throw InvalidInputException("federation decimal data_type has out-of-range precision/scale (%lld,%lld)",
			                            width, digits);
		}
		return LogicalType::DECIMAL(static_cast<uint8_t>(width), static_cast<uint8_t>(digits));
	}
	if (name == "list") {
		auto element = FindMember(value, "value_type");
		if (!element) {
			throw InvalidInputException("federation list data_type is missing value_type");
		}
		return LogicalType::LIST(ParseFederationDataType(*element, depth + 1));
	}
	if (name == "map") {
		auto key = FindMember(value, "key_type");
		auto element = FindMember(value, "value_type");
		if (!key || !element) {
			throw InvalidInputException("federation map data_type is missing key_type/value_type");
		}
		// The value is parsed before the key, so when both are bad the error names the value's
		// problem.
		auto value_type = ParseFederationDataType(*element, depth + 1);
		auto key_type = ParseFederationDataType(*key, depth + 1);
		return LogicalType::MAP(std::move(key_type), std::move(value_type));
	}
	if (name == "struct") {
		auto keys = FindMember(value, "keys");
		if (!keys || !keys->is_object()) {
			throw InvalidInputException("federation struct data_type is missing keys");
		}
		child_list_t<LogicalType> children;
		for (auto &field : keys->items()) {
			children.emplace_back(field.key(), ParseFederationDataType(field.value(), depth + 1));
		}
		// An empty keys object is valid JSON but describes no usable struct, so it is refused here
		// with a clear message.
		if (children.empty()) {
			throw InvalidInputException("federation struct data_type has no keys");
		}
		return LogicalType::STRUCT(std::move(children));
	}
	throw InvalidInputException("federation data_type '%s' has no exact DuckDB mapping", name);
}

// Turns every failure, from broken JSON to an unknown name, into false. out is assigned only after
// a complete parse, so it keeps its old value on failure.
bool TryParseFederationDataType(const string &text, LogicalType &out) {
	if (text.empty()) {
		return false;
	}
	try {
		auto document = BrevoraJson::parse(text);
		out = ParseFederationDataType(document, 0);
		return true;
	} catch (...) {
		return false;
	}
}

// Lookup ignores letter case. An unknown name comes back unchanged, so the result is not certain
// to be a DuckDB type.
string MapFederationTypeName(const string &name) {
	auto &table = FallbackTypeTexts();
	auto entry = table.find(name);
	return entry == table.end() ? name : entry->second;
}

// Also true for names that appear in no table here, since only the listed inexact ones are ruled
// out.
bool IsParameterlessTypeName(const string &name) {
	return InexactTypeNames().count(name) == 0;
}

// exact is only ever lowered, never set to true, so the caller must start it at true and can pass
// one flag through several columns.
LogicalType ResolveColumnType(ClientContext &context, const BrevoraColumnInfo &column, bool &exact) {
	// A type taken from a structured description is final, and type_exact is not consulted for it.
	if (column.from_data_type) {
		return column.type;
	}
	if (!column.type_exact) {
		exact = false;
	}
	if (column.type_text.empty()) {
		exact = false;
		return LogicalType::VARCHAR;
	}
	try {
		auto type = TransformStringToLogicalType(column.type_text, context);
		// A name the parser does not know can come back as an unresolved USER type without
		// raising. It is replaced by VARCHAR like text that fails to parse.
		if (type.id() == LogicalTypeId::USER || type.id() == LogicalTypeId::INVALID) {
			exact = false;
			return LogicalType::VARCHAR;
		}
		return type;
	} catch (...) {
		exact = false;
		return LogicalType::VARCHAR;
	}
}

} // namespace duckdb
