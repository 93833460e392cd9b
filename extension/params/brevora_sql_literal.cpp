#include "params/brevora_sql_literal.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"

namespace duckdb {

namespace {

bool IsInlinableScalar(LogicalTypeId id) {
	switch (id) {
	case LogicalTypeId::BOOLEAN:
	case LogicalTypeId::TINYINT:
	case LogicalTypeId::SMALLINT:
	case LogicalTypeId::INTEGER:
	case LogicalTypeId::BIGINT:
	case LogicalTypeId::DATE:
	case LogicalTypeId::TIME:
	case LogicalTypeId::TIMESTAMP_SEC:
	case LogicalTypeId::TIMESTAMP_MS:
	case LogicalTypeId::TIMESTAMP:
	case LogicalTypeId::TIMESTAMP_NS:
	case LogicalTypeId::DECIMAL:
	case LogicalTypeId::FLOAT:
	case LogicalTypeId::DOUBLE:
	case LogicalTypeId::VARCHAR:
	case LogicalTypeId::BLOB:
	case LogicalTypeId::INTERVAL:
	case LogicalTypeId::UTINYINT:
	case LogicalTypeId::USMALLINT:
	case LogicalTypeId::UINTEGER:
	case LogicalTypeId::UBIGINT:
	case LogicalTypeId::TIMESTAMP_TZ:
	case LogicalTypeId::TIME_TZ:
	case LogicalTypeId::TIME_NS:
	case LogicalTypeId::UHUGEINT:
	case LogicalTypeId::HUGEINT:
	case LogicalTypeId::UUID:
	case LogicalTypeId::ENUM:
		return true;
	default:
		return false;
	}
}

//! Booleans and INTEGER values read back bare as themselves; every other number written bare
//! would come back as another type (digits take the narrowest type that holds them, and the
//! lowest INTEGER is the negation of a BIGINT).
bool IsBareLiteral(const Value &value) {
	switch (value.type().id()) {
	case LogicalTypeId::BOOLEAN:
		return true;
	case LogicalTypeId::INTEGER:
		return IntegerValue::Get(value) != NumericLimits<int32_t>::Minimum();
	default:
		return false;
	}
}

string QuotedText(const string &text) {
	return "'" + StringUtil::Replace(text, "'", "''") + "'";
}

//! A quoted text; a NUL, which would end the statement text wherever it is read as a C string,
//! is written as chr(0) joined to the pieces around it.
string TextLiteral(const string &text) {
	if (text.find('\0') == string::npos) {
		return QuotedText(text);
	}
	string joined;
	idx_t start = 0;
	while (true) {
		auto nul = text.find('\0', start);
		auto piece = text.substr(start, nul == string::npos ? string::npos : nul - start);
		if (!piece.empty()) {
			joined += (joined.empty() ? "" : " || ") + QuotedText(piece);
		}
		if (nul == string::npos) {
			break;
		}
		joined += (joined.empty() ? "" : " || ") + string("chr(0)");
		start = nul + 1;
	}
	return "(" + joined + ")";
}

string CastSuffix(const LogicalType &type) {
	return "::" + type.ToString();
}

string JoinChildren(const vector<Value> &children) {
	string result;
	for (idx_t i = 0; i < children.size(); i++) {
		if (i > 0) {
			result += ", ";
		}
		result += BrevoraSqlLiteral(children[i]);
	}
	return result;
}

} // namespace

bool IsInlinableParameter(const Value &value) {
	if (value.IsNull()) {
		return true;
	}
	auto &type = value.type();
	switch (type.id()) {
	case LogicalTypeId::LIST:
		for (auto &child : ListValue::GetChildren(value)) {
			if (!IsInlinableParameter(child)) {
				return false;
			}
		}
		return true;
	case LogicalTypeId::ARRAY:
		for (auto &child : ArrayValue::GetChildren(value)) {
			if (!IsInlinableParameter(child)) {
				return false;
			}
		}
		return true;
	case LogicalTypeId::STRUCT: {
		for (auto &field : StructType::GetChildTypes(type)) {
			if (field.first.find('\'') != string::npos || field.first.find('\0') != string::npos) {
				return false;
			}
		}
		for (auto &child : StructValue::GetChildren(value)) {
			if (!IsInlinableParameter(child)) {
				return false;
			}
		}
		return true;
	}
	default:
		return IsInlinableScalar(type.id());
	}
}

string BrevoraSqlLiteral(const Value &value) {
	if (value.IsNull()) {
		return "NULL";
	}
	if (!IsInlinableParameter(value)) {
		throw InvalidInputException("a %s value cannot be written as a SQL literal", value.type().ToString());
	}
	auto &type = value.type();
	switch (type.id()) {
	case LogicalTypeId::VARCHAR:
	case LogicalTypeId::ENUM:
		return TextLiteral(value.ToString());
	case LogicalTypeId::LIST:
		return "[" + JoinChildren(ListValue::GetChildren(value)) + "]" + CastSuffix(type);
	case LogicalTypeId::ARRAY:
		return "[" + JoinChildren(ArrayValue::GetChildren(value)) + "]" + CastSuffix(type);
	case LogicalTypeId::STRUCT: {
		auto &fields = StructType::GetChildTypes(type);
		auto &children = StructValue::GetChildren(value);
		if (StructType::IsUnnamed(type)) {
			// row(...) even for one field, which in bare parentheses would be just that value.
			return "row(" + JoinChildren(children) + ")";
		}
		string result = "{";
		for (idx_t i = 0; i < children.size(); i++) {
			if (i > 0) {
				result += ", ";
			}
			result += QuotedText(fields[i].first) + ": " + BrevoraSqlLiteral(children[i]);
		}
		return result + "}" + CastSuffix(type);
	}
	default:
		break;
	}
	if (IsBareLiteral(value)) {
		return value.ToString();
	}
	// The text form of every other scalar reads back exactly through a cast from VARCHAR:
	// shortest round-trip digits for FLOAT and DOUBLE (NaN and the infinities included),
	// escaped bytes for BLOB, all digits for DECIMAL and the 128-bit integers.
	return QuotedText(value.ToString()) + CastSuffix(type);
}

} // namespace duckdb
