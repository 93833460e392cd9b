//===----------------------------------------------------------------------===//
// Decoding of /queries/run answer lines: one JSON object per row, converted column by column
// to the bound wire types. Every refusal is an InvalidInputException so that a hostile or
// mismatched answer fails the statement and nothing else.
//===----------------------------------------------------------------------===//
#include "remote/brevora_ndjson_row_decoder.hpp"

#include "duckdb/common/types/blob.hpp"

namespace duckdb {

namespace {

using Json = nlohmann::ordered_json;

const char *const PREFIX = "Brevora server-side execution: ";

// Being noreturn, it can end ConvertNdjsonValue without a return statement after it.
[[noreturn]] void RefuseKind(const LogicalType &type, const Json &value) {
	throw InvalidInputException("%scolumn bound as %s but the server sent %s", PREFIX, type.ToString(),
	                            NdjsonKindName(value));
}

//! The parser itself keeps its own stack, but a line nested thousands deep still costs a
//! document of that depth; refusing it by a plain byte walk keeps memory and time bounded.
bool NestsDeeperThan(const char *line, idx_t length, idx_t limit) {
	// Counts open brackets outside strings. With a limit of 2, {"a":[[1]]} reaches depth 3 at the
	// second "[" and is refused, while {"a":"[[["} never passes depth 1.
	idx_t depth = 0;
	bool in_string = false;
	for (idx_t i = 0; i < length; i++) {
		char c = line[i];
		if (in_string) {
			if (c == '\\') {
				// Skips the escaped character, so \" does not end the string.
				i++;
			} else if (c == '"') {
				in_string = false;
			}
			continue;
		}
		if (c == '"') {
			in_string = true;
		} else if (c == '[' || c == '{') {
			if (++depth > limit) {
				return true;
			}
		} else if ((c == ']' || c == '}') && depth > 0) {
			// The depth is unsigned, so the check above keeps a stray closing bracket from
			// wrapping it around. Unbalanced lines are left for the parser to reject.
			depth--;
		}
	}
	return false;
}

// Expects a JSON number. The value is first taken in the widest matching engine type and then
// cast, so the cast does the range check: 300 is refused for a TINYINT column.
Value ConvertNumber(const Json &value, const LogicalType &type) {
	auto id = type.id();
	// Whole numbers are accepted here as well: a JSON 3 becomes 3.0.
	if (id == LogicalTypeId::FLOAT || id == LogicalTypeId::DOUBLE) {
		return Value::DOUBLE(value.get<double>()).DefaultCastAs(type);
	}
	// The parser also falls back to floating point for integers beyond 64 bits, such as
	// 18446744073709551616, which is how a large HUGEINT gets here. A DECIMAL sent as the number
	// 1.25 is refused too, whereas the string "1.25" goes through ConvertString.
	if (value.is_number_float()) {
		if (id == LogicalTypeId::HUGEINT || id == LogicalTypeId::UHUGEINT) {
			throw InvalidInputException("%sa %s value arrived as a JSON floating-point number, so it has already lost "
			                            "precision on the wire; this transport cannot carry it exactly",
			                            PREFIX, type.ToString());
		}
		throw InvalidInputException("%scolumn bound as %s but the server sent a floating-point value; the local and "
		                            "server plans disagree about this statement's result types",
		                            PREFIX, type.ToString());
	}
	// Non-negative integers are parsed as unsigned. Reading 18446744073709551615 as a signed value
	// would turn it into -1.
	if (value.is_number_unsigned()) {
		return Value::UBIGINT(value.get<uint64_t>()).DefaultCastAs(type);
	}
	return Value::BIGINT(value.get<int64_t>()).DefaultCastAs(type);
}

Value ConvertString(const Json &value, const LogicalType &type) {
	auto &text = value.get_ref<const std::string &>();
	// BLOB data crosses as base64 and is decoded to raw bytes; a plain cast would take the base64
	// text itself as the content. Other types are cast from their text, so "2024-01-31" becomes a
	// DATE.
	if (type.id() == LogicalTypeId::BLOB) {
		return Value::BLOB_RAW(Blob::FromBase64(string_t(text)));
	}
	return Value(text).DefaultCastAs(type);
}

// Looks fields up by name and collects them in the order of the bound type, so {"b":2,"a":1} for
// STRUCT(a, b) yields 1, 2. A null field passes, a missing one does not.
Value ConvertStruct(const Json &value, const LogicalType &type) {
	auto &children = StructType::GetChildTypes(type);
	vector<Value> fields;
	fields.reserve(children.size());
	for (auto &child : children) {
		auto member = value.find(child.first);
		if (member == value.end()) {
			throw InvalidInputException("%sSTRUCT value is missing field \"%s\"", PREFIX, child.first);
		}
		fields.push_back(ConvertNdjsonValue(*member, child.second));
	}
	// Every bound field was found above, so a differing count here means that the server sent
	// extra ones.
	if (value.size() != children.size()) {
		throw InvalidInputException("%sSTRUCT value carries %llu fields, the bound type has %llu", PREFIX,
		                            static_cast<uint64_t>(value.size()), static_cast<uint64_t>(children.size()));
	}
	return Value::STRUCT(type, std::move(fields));
}

Value ConvertList(const Json &value, const LogicalType &type) {
	auto &child_type = ListType::GetChildType(type);
	vector<Value> elements;
	elements.reserve(value.size());
	for (auto &element : value) {
		elements.push_back(ConvertNdjsonValue(element, child_type));
	}
	// The child type is passed explicitly, so an empty list is still typed.
	return Value::LIST(child_type, std::move(elements));
}

// A MAP crosses as an array of pairs, not as an object, so its keys can have types other than
// text. [["a",1],["b",2]] gives the keys a, b and the values 1, 2, matched by position.
Value ConvertMap(const Json &value, const LogicalType &type) {
	auto &key_type = MapType::KeyType(type);
	auto &value_type = MapType::ValueType(type);
	vector<Value> keys;
	vector<Value> values;
	for (auto &entry : value) {
		if (!entry.is_array() || entry.size() != 2) {
			throw InvalidInputException("%sMAP entry is not a two-element array", PREFIX);
		}
		keys.push_back(ConvertNdjsonValue(entry[0], key_type));
		values.push_back(ConvertNdjsonValue(entry[1], value_type));
	}
	// The engine's map constructor refuses NULL and duplicate keys with its own input errors.
	return Value::MAP(key_type, value_type, std::move(keys), std::move(values));
}

Value ConvertArray(const Json &value, const LogicalType &type) {
	auto size = ArrayType::GetSize(type);
	// The length is part of the type, so both shorter and longer values are refused before any
	// element is converted.
	if (value.size() != size) {
		throw InvalidInputException("%s%s value arrived with %llu elements, expected %llu", PREFIX, type.ToString(),
		                            static_cast<uint64_t>(value.size()), static_cast<uint64_t>(size));
	}
	auto &child_type = ArrayType::GetChildType(type);
	vector<Value> elements;
	elements.reserve(size);
	for (auto &element : value) {
		elements.push_back(ConvertNdjsonValue(element, child_type));
	}
	return Value::ARRAY(child_type, std::move(elements));
}

} // namespace

// Gives the JSON name of a value's kind for error messages. The parser's three number kinds are
// one kind in JSON and share a name.
string NdjsonKindName(const Json &value) {
	switch (value.type()) {
	case Json::value_t::null:
		return "null";
	case Json::value_t::object:
		return "object";
	case Json::value_t::array:
		return "array";
	case Json::value_t::string:
		return "string";
	case Json::value_t::boolean:
		return "boolean";
	case Json::value_t::number_integer:
	case Json::value_t::number_unsigned:
	case Json::value_t::number_float:
		return "number";
	default:
		return "binary";
	}
}

// An empty names list selects decoding by position, otherwise columns are matched by key. by_name
// reads the member, since names_p has been moved from, so names must be declared before by_name.
BrevoraNdjsonRowDecoder::BrevoraNdjsonRowDecoder(vector<LogicalType> types_p, vector<string> names_p)
    : types(std::move(types_p)), names(std::move(names_p)), by_name(!names.empty()) {
	if (by_name && names.size() != types.size()) {
		// An input error, not an internal one: this runs while the statement executes.
		throw InvalidInputException("BrevoraNdjsonRowDecoder: %llu keys for %llu result columns",
		                            static_cast<uint64_t>(names.size()), static_cast<uint64_t>(types.size()));
	}
}

// Fills one row of the chunk and leaves its cardinality to the caller. Cells are written one at a
// time, so a failure in a later column leaves the row partly written; the row must not be counted
// then.
void BrevoraNdjsonRowDecoder::DecodeLine(const char *line, idx_t length, DataChunk &chunk, idx_t row) const {
	// Keeps the SetValue calls below within the chunk's columns and capacity.
	if (chunk.ColumnCount() != types.size() || row >= chunk.GetCapacity()) {
		throw InvalidInputException("BrevoraNdjsonRowDecoder: row %llu of a chunk with %llu columns for %llu result "
		                            "columns",
		                            static_cast<uint64_t>(row), static_cast<uint64_t>(chunk.ColumnCount()),
		                            static_cast<uint64_t>(types.size()));
	}
	// Has to come before the parse, which would otherwise already build the deep document.
	if (NestsDeeperThan(line, length, MAX_NESTING)) {
		throw InvalidInputException("%s/queries/run emitted a line nested more than %llu levels deep; treating the "
		                            "query as failed",
		                            PREFIX, static_cast<uint64_t>(MAX_NESTING));
	}
	// The last argument turns parser exceptions off; a syntax error comes back as a discarded
	// value, tested next.
	Json document = Json::parse(line, line + length, nullptr, false);
	if (document.is_discarded()) {
		throw InvalidInputException("%s/queries/run emitted a line that is not valid JSON; treating the query as failed",
		                            PREFIX);
	}
	if (!document.is_object()) {
		throw InvalidInputException("%s/queries/run emitted a %s where a JSON object keyed by column name was expected",
		                            PREFIX, NdjsonKindName(document));
	}
	// Also keeps types[i] in range in the positional loop below, which runs once per member of the
	// document.
	if (document.size() != types.size()) {
		throw InvalidInputException("%s/queries/run returned %llu result columns, the statement bound %llu; the local "
		                            "and server plans disagree about this statement",
		                            PREFIX, static_cast<uint64_t>(document.size()), static_cast<uint64_t>(types.size()));
	}
	if (by_name) {
		for (idx_t i = 0; i < types.size(); i++) {
			auto member = document.find(names[i]);
			if (member == document.end()) {
				throw InvalidInputException("%s/queries/run result is missing column \"%s\"", PREFIX, names[i]);
			}
			chunk.SetValue(i, row, ConvertNdjsonValue(*member, types[i]));
		}
		return;
	}
	// Matches members to columns by their order on the line. This needs ordered_json: the default
	// nlohmann::json sorts keys, so {"b":1,"a":2} would put 2 in the first column.
	idx_t i = 0;
	for (auto &member : document.items()) {
		chunk.SetValue(i, row, ConvertNdjsonValue(member.value(), types[i]));
		i++;
	}
}

// Entry point for a single value, and called again by the nested converters for each field,
// element, key and value. The bound type picks the branch first, and the JSON kind only decides
// for the remaining scalar types.
Value ConvertNdjsonValue(const Json &value, const LogicalType &type) {
	// Tested before the type, so null becomes a typed NULL for every column, even one whose other
	// values are refused below.
	if (value.is_null()) {
		return Value(type);
	}
	switch (type.id()) {
	// Strict on purpose of type: without this case, a number or a string would reach the casts
	// below and could be turned into a boolean.
	case LogicalTypeId::BOOLEAN:
		if (!value.is_boolean()) {
			throw InvalidInputException("%scolumn bound as BOOLEAN but the server sent %s", PREFIX,
			                            NdjsonKindName(value));
		}
		return Value::BOOLEAN(value.get<bool>());
	case LogicalTypeId::INTERVAL:
		throw InvalidInputException("%sresult column of type %s cannot be carried by the /queries/run NDJSON transport",
		                            PREFIX, type.ToString());
	case LogicalTypeId::STRUCT:
		if (!value.is_object()) {
			RefuseKind(type, value);
		}
		return ConvertStruct(value, type);
	case LogicalTypeId::LIST:
	case LogicalTypeId::MAP:
	case LogicalTypeId::ARRAY:
		if (!value.is_array()) {
			RefuseKind(type, value);
		}
		if (type.id() == LogicalTypeId::LIST) {
			return ConvertList(value, type);
		}
		return type.id() == LogicalTypeId::MAP ? ConvertMap(value, type) : ConvertArray(value, type);
	default:
		break;
	}
	if (value.is_number()) {
		return ConvertNumber(value, type);
	}
	if (value.is_string()) {
		return ConvertString(value, type);
	}
	// A boolean in a column of another type is cast, so true becomes the text "true" in a VARCHAR
	// column.
	if (value.is_boolean()) {
		return Value::BOOLEAN(value.get<bool>()).DefaultCastAs(type);
	}
	// What is left is an object or array sent for a scalar column.
	RefuseKind(type, value);
}

// Tells whether values of a type can cross the wire, descending into nested types and stopping at
// the first that cannot. LIST(STRUCT(a HUGEINT)) returns false with a reason that names HUGEINT,
// not the outer type. When the result is true, reason is left untouched.
bool CheckNdjsonRepresentable(const LogicalType &type, string &reason) {
	switch (type.id()) {
	case LogicalTypeId::INVALID:
	case LogicalTypeId::UNKNOWN:
	case LogicalTypeId::ANY:
	case LogicalTypeId::BIT:
	case LogicalTypeId::POINTER:
	case LogicalTypeId::TABLE:
	case LogicalTypeId::AGGREGATE_STATE:
	case LogicalTypeId::LAMBDA:
	case LogicalTypeId::UNION:
		reason = type.ToString() + " has no representation in the /queries/run NDJSON encoding";
		return false;
	case LogicalTypeId::TIMESTAMP_NS:
	case LogicalTypeId::TIME_NS:
		reason = type.ToString() +
		         " cannot be emitted by /queries/run (its serializer rejects sub-microsecond nanosecond values)";
		return false;
	case LogicalTypeId::INTERVAL:
		reason = "INTERVAL crosses the /queries/run wire as a human-readable string and does not round-trip";
		return false;
	// ConvertNumber reads integers of at most 64 bits; anything larger reaches it as an inexact
	// floating-point number.
	case LogicalTypeId::HUGEINT:
	case LogicalTypeId::UHUGEINT:
		reason = type.ToString() + " is wider than a JSON number this client can parse exactly";
		return false;
	case LogicalTypeId::STRUCT:
		for (auto &child : StructType::GetChildTypes(type)) {
			if (!CheckNdjsonRepresentable(child.second, reason)) {
				return false;
			}
		}
		return true;
	case LogicalTypeId::LIST:
		return CheckNdjsonRepresentable(ListType::GetChildType(type), reason);
	case LogicalTypeId::ARRAY:
		return CheckNdjsonRepresentable(ArrayType::GetChildType(type), reason);
	// Both sides must pass; when the key fails, the value type is not examined and the reason
	// describes the key.
	case LogicalTypeId::MAP:
		return CheckNdjsonRepresentable(MapType::KeyType(type), reason) &&
		       CheckNdjsonRepresentable(MapType::ValueType(type), reason);
	// Types not listed above are accepted, so a type that the wire cannot carry needs its own case
	// here.
	default:
		return true;
	}
}

} // namespace duckdb
