/*
 * Converts one DuckDB value to JSON by switching on its logical type. Lists, arrays, structs and
 * maps recurse into their children, so the same rules hold at every depth, and types without a
 * case of their own fall back to the engine's text.
 */
#include "value_json.hpp"

#include "duckdb/common/types/blob.hpp"

#include <cmath>

namespace fake {

using duckdb::LogicalTypeId;

Json ValueToJson(const duckdb::Value &value) {
	// Checked before the type, because a NULL still carries its column's type and the reads below
	// need a real value.
	if (value.IsNull()) {
		return nullptr;
	}
	auto &type = value.type();
	switch (type.id()) {
	case LogicalTypeId::BOOLEAN:
		return value.GetValue<bool>();
	case LogicalTypeId::TINYINT:
	case LogicalTypeId::SMALLINT:
	case LogicalTypeId::INTEGER:
	case LogicalTypeId::BIGINT:
		return value.GetValue<int64_t>();
	case LogicalTypeId::UTINYINT:
	case LogicalTypeId::USMALLINT:
	case LogicalTypeId::UINTEGER:
	case LogicalTypeId::UBIGINT:
		return value.GetValue<uint64_t>();
	case LogicalTypeId::HUGEINT:
	case LogicalTypeId::UHUGEINT: {
		// A number while it fits in 64 bits (sums of integers are 128-bit), else its text.
		duckdb::Value narrow;
		std::string ignored;
		// The try-cast reports failure by returning false. 9223372036854775808 is one too large
		// for BIGINT but fits UBIGINT, while a value below the BIGINT minimum fits neither and
		// becomes text.
		if (value.DefaultTryCastAs(duckdb::LogicalType::BIGINT, narrow, &ignored)) {
			return narrow.GetValue<int64_t>();
		}
		if (value.DefaultTryCastAs(duckdb::LogicalType::UBIGINT, narrow, &ignored)) {
			return narrow.GetValue<uint64_t>();
		}
		return value.ToString();
	}
	case LogicalTypeId::FLOAT:
	case LogicalTypeId::DOUBLE: {
		auto number = value.GetValue<double>();
		if (!std::isfinite(number)) {
			// JSON has no NaN or infinity; their text forms cast back in the engine.
			return value.ToString();
		}
		return number;
	}
	case LogicalTypeId::BLOB:
		return duckdb::Blob::ToBase64(duckdb::string_t(duckdb::StringValue::Get(value)));
	case LogicalTypeId::LIST:
	case LogicalTypeId::ARRAY: {
		Json out = Json::array();
		auto &children = type.id() == LogicalTypeId::LIST ? duckdb::ListValue::GetChildren(value)
		                                                   : duckdb::ArrayValue::GetChildren(value);
		for (auto &child : children) {
			out.push_back(ValueToJson(child));
		}
		return out;
	}
	case LogicalTypeId::STRUCT: {
		Json out = Json::object();
		auto &children = duckdb::StructValue::GetChildren(value);
		for (duckdb::idx_t i = 0; i < children.size(); i++) {
			out[duckdb::StructType::GetChildName(type, i)] = ValueToJson(children[i]);
		}
		return out;
	}
	case LogicalTypeId::MAP: {
		// Map keys can be of types other than text, which JSON object keys cannot, so a map
		// becomes an array of pairs: {1: 'a'} gives [[1, "a"]].
		Json out = Json::array();
		for (auto &entry : duckdb::MapValue::GetChildren(value)) {
			auto &pair = duckdb::StructValue::GetChildren(entry);
			out.push_back(Json::array({ValueToJson(pair[0]), ValueToJson(pair[1])}));
		}
		return out;
	}
	default:
		// DECIMAL ends up here too, so its digits and scale survive: 1.10 stays "1.10".
		return value.ToString();
	}
}

} // namespace fake
