/*
 * Pins both directions of the data_type mapping with tables of cases: engine types are written to
 * JSON text and read back, refused inputs are matched to their exact message, and bare type names
 * go through the fallback. The reading tests run the raising parser and its bool-returning twin on
 * the same text, so the two cannot drift apart. The last test resolves whole column records on an
 * in-memory database, because that step needs a client context. A new type mapping needs a row in
 * the tables, with its text spelled byte for byte.
 */
#include "client/brevora_federation_types.hpp"
#include "client/brevora_records.hpp"

#include "duckdb/main/client_context.hpp"

#include <gtest/gtest.h>

namespace duckdb {

namespace {

// Turns a parse into a comparable string: empty when the text is accepted, otherwise the message
// without the exception type prefix. Only InvalidInputException is caught, so text that is not
// JSON at all escapes as the JSON library's own error and fails the test; such inputs are tried
// through TryParseFederationDataType instead.
string ParseError(const string &text) {
	try {
		ParseFederationDataType(BrevoraJson::parse(text), 0);
		return string();
	} catch (InvalidInputException &e) {
		return ErrorData(e).RawMessage();
	}
}

// Wraps int32 in the given number of lists. The outermost list sits at depth 0, so the int32 sits
// at depth `levels`: NestedLists(2) puts lists at depths 0 and 1 and the int32 at depth 2.
string NestedLists(int levels) {
	string text = "{\"name\":\"int32\"}";
	for (int i = 0; i < levels; i++) {
		text = "{\"name\":\"list\",\"value_type\":" + text + "}";
	}
	return text;
}

} // namespace

TEST(FederationTypes, WrittenFormAndRoundTrip) {
	// The fields are deliberately out of alphabetical order. A JSON object type that sorts its
	// members would write "a" before "b" and fail the comparison with the written text.
	auto inner = LogicalType::STRUCT({{"b", LogicalType::INTEGER}, {"a", LogicalType::VARCHAR}});
	struct Case {
		LogicalType type;
		string written;
	} cases[] = {
	    {LogicalType::BOOLEAN, R"({"name":"boolean"})"},
	    {LogicalType::TINYINT, R"({"name":"int8"})"},
	    {LogicalType::SMALLINT, R"({"name":"int16"})"},
	    {LogicalType::INTEGER, R"({"name":"int32"})"},
	    {LogicalType::BIGINT, R"({"name":"int64"})"},
	    {LogicalType::UTINYINT, R"({"name":"uint8"})"},
	    {LogicalType::USMALLINT, R"({"name":"uint16"})"},
	    {LogicalType::UINTEGER, R"({"name":"uint32"})"},
	    {LogicalType::UBIGINT, R"({"name":"uint64"})"},
	    {LogicalType::HUGEINT, R"({"name":"hugeint"})"},
	    {LogicalType::UHUGEINT, R"({"name":"uhugeint"})"},
	    {LogicalType::FLOAT, R"({"name":"float32"})"},
	    {LogicalType::DOUBLE, R"({"name":"float64"})"},
	    {LogicalType::DECIMAL(18, 3), R"({"name":"decimal","precision":18,"scale":3})"},
	    {LogicalType::DECIMAL(38, 38), R"({"name":"decimal","precision":38,"scale":38})"},
	    {LogicalType::DATE, R"({"name":"date"})"},
	    {LogicalType::TIME, R"({"name":"time"})"},
	    {LogicalType::TIME_TZ, R"({"name":"timetz"})"},
	    {LogicalType::TIMESTAMP, R"({"name":"timestamp"})"},
	    {LogicalType::TIMESTAMP_S, R"({"name":"timestamp_s"})"},
	    {LogicalType::TIMESTAMP_MS, R"({"name":"timestamp_ms"})"},
	    {LogicalType::TIMESTAMP_NS, R"({"name":"timestamp_ns"})"},
	    {LogicalType::TIMESTAMP_TZ, R"({"name":"timestamptz"})"},
	    {LogicalType::INTERVAL, R"({"name":"interval"})"},
	    {LogicalType::VARCHAR, R"({"name":"varchar"})"},
	    {LogicalType::BLOB, R"({"name":"blob"})"},
	    {LogicalType::UUID, R"({"name":"uuid"})"},
	    {LogicalType::LIST(LogicalType::BIGINT), R"({"name":"list","value_type":{"name":"int64"}})"},
	    {LogicalType::MAP(LogicalType::VARCHAR, LogicalType::INTEGER),
	     R"({"name":"map","key_type":{"name":"varchar"},"value_type":{"name":"int32"}})"},
	    {inner, R"({"name":"struct","keys":{"b":{"name":"int32"},"a":{"name":"varchar"}}})"},
	    {LogicalType::LIST(inner),
	     R"({"name":"list","value_type":{"name":"struct","keys":{"b":{"name":"int32"},"a":{"name":"varchar"}}}})"},
	};
	// Each row is checked in both directions, so the table may hold only types that survive the
	// round trip unchanged. Types that lose something when written belong in the next test.
	for (auto &c : cases) {
		EXPECT_TRUE(IsFederationRepresentable(c.type)) << c.type.ToString();
		EXPECT_EQ(FederationTypeToString(c.type), c.written) << c.type.ToString();
		string out;
		EXPECT_TRUE(TryFederationTypeToString(c.type, out));
		EXPECT_EQ(out, c.written);
		LogicalType back;
		// An assertion that stops the test here, since `back` has no meaningful value to compare
		// after a failed parse.
		ASSERT_TRUE(TryParseFederationDataType(c.written, back)) << c.written;
		EXPECT_EQ(back, c.type) << c.written;
		// Field order is part of a struct type, so the first field is also checked by name after
		// reading.
		if (back.id() == LogicalTypeId::STRUCT) {
			EXPECT_EQ(StructType::GetChildName(back, 0), "b");
		}
	}
}

// Representable and reversible are different things. SQLNULL counts as representable although it
// is written as varchar and would read back as VARCHAR, and a struct without fields is written
// with empty keys, a form the reader refuses. For containers the answer depends on the nested
// types: one BIT inside a list makes the whole list unrepresentable, while the plain writer still
// keeps the list and replaces only the inner type.
TEST(FederationTypes, TypesWithoutAnExactForm) {
	// The enum's dictionary is a vector holding the single value "x"; the 1 passed to ENUM is the
	// number of entries to take from it.
	Vector enum_values(Value("x"));
	auto an_enum = LogicalType::ENUM(enum_values, 1);
	child_list_t<LogicalType> no_fields;
	struct Case {
		LogicalType type;
		bool representable;
		string written;
	} cases[] = {
	    {LogicalType::SQLNULL, true, R"({"name":"varchar"})"},
	    {LogicalType::BIT, false, R"({"name":"blob"})"},
	    {an_enum, false, R"({"name":"varchar"})"},
	    {LogicalType::ARRAY(LogicalType::INTEGER, 3), false, R"({"name":"varchar"})"},
	    {LogicalType::UNION({{"n", LogicalType::INTEGER}}), false, R"({"name":"varchar"})"},
	    {LogicalType::TIME_NS, false, R"({"name":"varchar"})"},
	    {LogicalType::LIST(LogicalType::BIT), false, R"({"name":"list","value_type":{"name":"blob"}})"},
	    {LogicalType::MAP(LogicalType::VARCHAR, an_enum), false,
	     R"({"name":"map","key_type":{"name":"varchar"},"value_type":{"name":"varchar"}})"},
	    {LogicalType::STRUCT({{"e", an_enum}}), false, R"({"name":"struct","keys":{"e":{"name":"varchar"}}})"},
	    {LogicalType::STRUCT(no_fields), true, R"({"name":"struct","keys":{}})"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(IsFederationRepresentable(c.type), c.representable) << c.type.ToString();
		EXPECT_EQ(FederationTypeToString(c.type), c.written) << c.type.ToString();
		// A marker that no writer produces, so a failed call that cleared or partly filled the
		// output would show up.
		string out = "untouched";
		EXPECT_EQ(TryFederationTypeToString(c.type, out), c.representable);
		if (!c.representable) {
			EXPECT_EQ(out, "untouched");
		}
	}
}

TEST(FederationTypes, ReadingRefusals) {
	struct Case {
		string text;
		string error; // empty: accepted
	} cases[] = {
	    {R"({"name":"INT32"})", ""},
	    {R"({"name":"json"})", ""},
	    {R"({"Name":"int32"})", "federation data_type node has no 'name' discriminator"},
	    {R"({"name":5})", "federation data_type node has no 'name' discriminator"},
	    {R"(["int32"])", "federation data_type node has no 'name' discriminator"},
	    {R"({"name":"decimal","precision":38,"scale":38})", ""},
	    {R"({"name":"decimal","precision":1,"scale":0})", ""},
	    {R"({"name":"decimal","precision":39,"scale":0})",
	     "federation decimal data_type has out-of-range precision/scale (39,0)"},
	    {R"({"name":"decimal","precision":18,"scale":19})",
	     "federation decimal data_type has out-of-range precision/scale (18,19)"},
	    {R"({"name":"decimal","precision":0,"scale":0})",
	     "federation decimal data_type has out-of-range precision/scale (0,0)"},
	    {R"({"name":"decimal","precision":10,"scale":-1})",
	     "federation decimal data_type has out-of-range precision/scale (10,-1)"},
	    {R"({"name":"decimal","precision":18.0,"scale":3})", "federation decimal data_type is missing precision/scale"},
	    {R"({"name":"decimal","precision":18})", "federation decimal data_type is missing precision/scale"},
	    {R"({"name":"decimal","precision":"18","scale":3})", "federation decimal data_type is missing precision/scale"},
	    {R"({"name":"list"})", "federation list data_type is missing value_type"},
	    {R"({"name":"map","value_type":{"name":"int32"}})", "federation map data_type is missing key_type/value_type"},
	    {R"({"name":"map","key_type":{"name":"nope"},"value_type":{"name":"bad"}})",
	     "federation data_type 'bad' has no exact DuckDB mapping"},
	    {R"({"name":"struct"})", "federation struct data_type is missing keys"},
	    {R"({"name":"struct","keys":[]})", "federation struct data_type is missing keys"},
	    {R"({"name":"struct","keys":{}})", "federation struct data_type has no keys"},
	    {R"({"name":"Geometry"})", "federation data_type 'geometry' has no exact DuckDB mapping"},
	    {NestedLists(64), ""},
	    {NestedLists(65), "federation data_type nests deeper than 64 levels; refusing to parse"},
	};
	for (auto &c : cases) {
		// An accepted text gives an empty string here, which is why an empty `error` can stand for
		// acceptance.
		EXPECT_EQ(ParseError(c.text), c.error) << c.text;
		LogicalType out;
		EXPECT_EQ(TryParseFederationDataType(c.text, out), c.error.empty()) << c.text;
	}
	// These two cannot go through ParseError: the JSON parser rejects them before any data_type is
	// looked at.
	LogicalType out;
	EXPECT_FALSE(TryParseFederationDataType("", out));
	EXPECT_FALSE(TryParseFederationDataType("{not json", out));
	ASSERT_TRUE(TryParseFederationDataType(NestedLists(64), out));
	// Peels the lists off one by one to prove that the deepest accepted input keeps all its
	// levels. With 64 lists the int32 is at depth 64, which is still allowed; a 65th list pushes
	// it to depth 65.
	int depth = 0;
	while (out.id() == LogicalTypeId::LIST) {
		out = ListType::GetChildType(out);
		depth++;
	}
	EXPECT_EQ(depth, 64);
	EXPECT_EQ(out, LogicalType::INTEGER);
}

// Here `exact` says only whether the name alone is enough, not whether it is known. "Decimal" gets
// the guess DECIMAL(18,3) and is inexact, while "wibble" and the empty name pass through unchanged
// and still count as exact. Rejecting unknown names is left to ResolveColumnType.
TEST(FederationTypes, TypeNameFallback) {
	struct Case {
		string name;
		string text;
		bool exact;
	} cases[] = {{"int64", "BIGINT", true},         {"INT64", "BIGINT", true},       {"json", "VARCHAR", true},
	             {"Decimal", "DECIMAL(18,3)", false}, {"list", "VARCHAR", false},     {"STRUCT", "VARCHAR", false},
	             {"map", "VARCHAR", false},          {"geometry", "VARCHAR", false},  {"timetz", "TIMETZ", true},
	             {"SMALLINT", "SMALLINT", true},     {"wibble", "wibble", true},      {"", "", true}};
	for (auto &c : cases) {
		EXPECT_EQ(MapFederationTypeName(c.name), c.text) << c.name;
		EXPECT_EQ(IsParameterlessTypeName(c.name), c.exact) << c.name;
	}
}

// An unreadable type text must end as an inexact VARCHAR, not as an error. A readable text keeps
// the column's own flag: DECIMAL(18,3) parses well but stays inexact because type_exact was
// already false.
TEST(FederationTypes, ResolveColumnType) {
	DuckDB db(nullptr);
	Connection con(db);
	struct Case {
		string type_text;
		bool type_exact;
		LogicalType expected;
		bool exact_after;
	} cases[] = {
	    {"BIGINT", true, LogicalType::BIGINT, true},
	    {"DECIMAL(18,3)", false, LogicalType::DECIMAL(18, 3), false},
	    {"VARCHAR", false, LogicalType::VARCHAR, false},
	    {"SMALLINT", true, LogicalType::SMALLINT, true},
	    {"INTEGER[]", true, LogicalType::LIST(LogicalType::INTEGER), true},
	    {"wibble", true, LogicalType::VARCHAR, false},
	    {"not a type (", true, LogicalType::VARCHAR, false},
	    {"", true, LogicalType::VARCHAR, false},
	};
	// Catalog access in DuckDB needs an active transaction, so one stays open while type texts are
	// resolved through the connection's context.
	con.BeginTransaction();
	for (auto &c : cases) {
		BrevoraColumnInfo column;
		column.type_text = c.type_text;
		column.type_exact = c.type_exact;
		// Starts as true so that the rows expecting false prove the call wrote it.
		bool exact = true;
		EXPECT_EQ(ResolveColumnType(*con.context, column, exact), c.expected) << c.type_text;
		EXPECT_EQ(exact, c.exact_after) << c.type_text;
	}
	// When the type came from a data_type, it wins outright: the unusable text and the false
	// type_exact set here must both be ignored.
	BrevoraColumnInfo typed;
	typed.from_data_type = true;
	typed.type = LogicalType::UUID;
	typed.type_text = "garbage";
	typed.type_exact = false;
	bool exact = true;
	EXPECT_EQ(ResolveColumnType(*con.context, typed, exact), LogicalType::UUID);
	EXPECT_TRUE(exact);
	con.Commit();
}

} // namespace duckdb
