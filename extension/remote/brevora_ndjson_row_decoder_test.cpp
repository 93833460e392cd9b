/*
 * Exercises the NDJSON decoder at three depths: one value through DecodeOne, one line through
 * DecodeLine, and a whole answer through StreamAnswer, which cuts the bytes into pieces and passes
 * them through BrevoraNdjsonStream and BrevoraNdjsonRowBatcher before they reach the decoder.
 * Refusals are matched mostly by a fragment of their message, so a reworded error breaks these
 * tests. Each chunk is initialized with the decoder's column types before a line is written into
 * it. The last test covers CheckNdjsonRepresentable, which needs no line at all.
 */
#include "client/brevora_query_run.hpp"
#include "remote/brevora_ndjson_row_batcher.hpp"
#include "remote/brevora_ndjson_row_decoder.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

// One row of the conversion table. The json text is pasted unchanged after the key, so it carries
// its own quotes: "5" is a JSON number and "\"5\"" a JSON string. Rows that should succeed leave
// out the last member and get error = false.
struct DecodeCase {
	LogicalType type;
	string json;
	//! Expected value's text form, or the expected error's fragment when `error` is set.
	string expected;
	bool error = false;
};

//! Decodes {"v": json} into a one-column chunk; returns the value or throws.
Value DecodeOne(const LogicalType &type, const string &json) {
	BrevoraNdjsonRowDecoder decoder({type}, {"v"});
	DataChunk chunk;
	chunk.Initialize(Allocator::DefaultAllocator(), {type});
	auto line = "{\"v\": " + json + "}";
	decoder.DecodeLine(line.data(), line.size(), chunk, 0);
	// DecodeLine wrote row 0 while the chunk still counted zero rows, so the count is set here
	// before the value is read.
	chunk.SetCardinality(1);
	return chunk.GetValue(0, 0);
}

// Passes only when DecodeLine throws an InvalidInputException whose message contains `text`. An
// exception of another type is not caught here and fails the calling test.
void ExpectDecodeError(const BrevoraNdjsonRowDecoder &decoder, const string &line, idx_t columns, const string &text) {
	DataChunk chunk;
	chunk.Initialize(Allocator::DefaultAllocator(), decoder.Types());
	try {
		decoder.DecodeLine(line.data(), line.size(), chunk, 0);
		// Cut to 80 characters because one caller passes a line of more than 200000 bytes.
		ADD_FAILURE() << "decoded " << line.substr(0, 80);
	} catch (InvalidInputException &error) {
		auto message = ErrorData(error).Message();
		EXPECT_NE(message.find(text), string::npos) << message;
	}
}

// Runs a table of type, JSON text and outcome through DecodeOne. Null must give a typed NULL, and
// a JSON kind the type does not take must be refused with the bound type and the kind that
// arrived.
TEST(NdjsonRowDecoderTest, EachTypeConvertsItsJsonKindsAndRefusesTheOthers) {
	auto decimal = LogicalType::DECIMAL(10, 2);
	auto point = LogicalType::STRUCT({{"a", LogicalType::INTEGER}, {"b", LogicalType::VARCHAR}});
	auto map = LogicalType::MAP(LogicalType::VARCHAR, LogicalType::INTEGER);
	auto triple = LogicalType::ARRAY(LogicalType::INTEGER, 3);
	const string bound_as = "column bound as ";
	// Several rows sit on a limit: 4294967296 is 2^32, too big for INTEGER; -129 is one below the
	// smallest TINYINT; 18446744073709551615 is the largest UBIGINT. HUGEINT takes its largest
	// value as a string but refuses 1e3, although that is a whole number, because a floating-point
	// number may already have lost digits. The base64 text AAH/ holds the 24 bits of the bytes 00,
	// 01 and FF.
	vector<DecodeCase> cases = {
	    {LogicalType::INTEGER, "5", "5"},
	    {LogicalType::INTEGER, "-5", "-5"},
	    {LogicalType::INTEGER, "5.0", "the server sent a floating-point value", true},
	    {LogicalType::INTEGER, "\"5\"", "5"},
	    {LogicalType::INTEGER, "true", "1"},
	    {LogicalType::INTEGER, "null", "NULL"},
	    {LogicalType::INTEGER, "[1]", "column bound as INTEGER but the server sent array", true},
	    {LogicalType::INTEGER, "{}", "column bound as INTEGER but the server sent object", true},
	    {LogicalType::INTEGER, "4294967296", "out of range", true},
	    {LogicalType::TINYINT, "-129", "out of range", true},
	    {LogicalType::UBIGINT, "18446744073709551615", "18446744073709551615"},
	    {LogicalType::BIGINT, "-9223372036854775808", "-9223372036854775808"},
	    {LogicalType::DOUBLE, "3", "3.0"},
	    {LogicalType::DOUBLE, "2.5", "2.5"},
	    {LogicalType::DOUBLE, "0.9529413657043353", "0.9529413657043353"},
	    {LogicalType::FLOAT, "3.4567e-05", "3.4567e-05"},
	    {LogicalType::HUGEINT, "12", "12"},
	    {LogicalType::HUGEINT, "\"170141183460469231731687303715884105727\"",
	     "170141183460469231731687303715884105727"},
	    {LogicalType::HUGEINT, "1e3", "already lost precision on the wire", true},
	    {LogicalType::UHUGEINT, "2.5", "a UHUGEINT value arrived as a JSON floating-point number", true},
	    {decimal, "\"12.34\"", "12.34"},
	    {decimal, "12.34", "column bound as DECIMAL(10,2) but the server sent a floating-point value", true},
	    {LogicalType::BLOB, "\"AAH/\"", "\\x00\\x01\\xFF"},
	    {LogicalType::BLOB, "\"not base64!\"", "base64", true},
	    {LogicalType::BOOLEAN, "true", "true"},
	    {LogicalType::BOOLEAN, "1", "column bound as BOOLEAN but the server sent number", true},
	    {LogicalType::BOOLEAN, "\"true\"", "column bound as BOOLEAN but the server sent string", true},
	    {LogicalType::VARCHAR, "\"a\\u00e9\\n\"", "a\xC3\xA9\n"},
	    {LogicalType::VARCHAR, "7", "7"},
	    {LogicalType::VARCHAR, "\"a\\ud800\"", "not valid JSON", true},
	    {LogicalType::VARCHAR, "\"a\\u0000b\"", string("a\0b", 3)},
	    {LogicalType::DATE, "\"2024-02-29\"", "2024-02-29"},
	    {LogicalType::DATE, "\"2023-02-29\"", "2023-02-29", true},
	    {LogicalType::TIMESTAMP, "\"2024-01-02 03:04:05.123456\"", "2024-01-02 03:04:05.123456"},
	    {LogicalType::UUID, "\"12345678-1234-1234-1234-123456789abc\"", "12345678-1234-1234-1234-123456789abc"},
	    {LogicalType::INTERVAL, "null", "NULL"},
	    {LogicalType::INTERVAL, "\"1 day\"", "result column of type INTERVAL cannot be carried", true},
	    {point, "{\"b\": \"x\", \"a\": 1}", "{'a': 1, 'b': x}"},
	    {point, "{\"a\": 1}", "STRUCT value is missing field \"b\"", true},
	    {point, "{\"a\": 1, \"b\": \"x\", \"c\": 0}", "STRUCT value carries 3 fields, the bound type has 2", true},
	    {point, "[1, \"x\"]", bound_as + "STRUCT(a INTEGER, b VARCHAR) but the server sent array", true},
	    {LogicalType::LIST(LogicalType::INTEGER), "[]", "[]"},
	    {LogicalType::LIST(LogicalType::INTEGER), "[1, null, 3]", "[1, NULL, 3]"},
	    {LogicalType::LIST(LogicalType::INTEGER), "[[1]]", "column bound as INTEGER but the server sent array", true},
	    {map, "[[\"k\", 1], [\"l\", null]]", "{k=1, l=NULL}"},
	    {map, "[{\"key\": \"k\"}]", "MAP entry is not a two-element array", true},
	    {map, "[[\"k\", 1, 2]]", "MAP entry is not a two-element array", true},
	    {triple, "[1, 2, null]", "[1, 2, NULL]"},
	    {triple, "[1, 2]", "INTEGER[3] value arrived with 2 elements, expected 3", true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.type.ToString() + " <- " + c.json);
		if (c.error) {
			try {
				DecodeOne(c.type, c.json);
				ADD_FAILURE() << "no error";
			} catch (std::exception &error) {
				ErrorData data(error);
				EXPECT_NE(data.Message().find(c.expected), string::npos) << data.Message();
				EXPECT_NE(data.Type(), ExceptionType::INTERNAL) << data.Message();
			}
			continue;
		}
		auto value = DecodeOne(c.type, c.json);
		// The type is compared as well as the text, because INTEGER 5 and VARCHAR 5 print alike.
		EXPECT_EQ(value.type(), c.type);
		EXPECT_EQ(value.ToString(), c.expected);
	}
}

// With names, the order of keys in the line does not matter; without names, the keys are ignored
// and only their order counts.
TEST(NdjsonRowDecoderTest, ColumnsAreMatchedByNameOrByPosition) {
	vector<LogicalType> types = {LogicalType::INTEGER, LogicalType::VARCHAR};
	BrevoraNdjsonRowDecoder by_name(types, {"a", "b"});
	BrevoraNdjsonRowDecoder by_position(types, {});
	DataChunk chunk;
	chunk.Initialize(Allocator::DefaultAllocator(), types);
	string line = R"({"b": "x", "a": 1})";
	// Rows 3 and 4 are written into a chunk whose earlier rows were never filled, which shows that
	// DecodeLine goes by the row it is given and not by the chunk's count.
	by_name.DecodeLine(line.data(), line.size(), chunk, 3);
	EXPECT_EQ(chunk.GetValue(0, 3), Value::INTEGER(1));
	EXPECT_EQ(chunk.GetValue(1, 3), Value("x"));
	line = R"({"x": 1, "y": "z"})";
	by_position.DecodeLine(line.data(), line.size(), chunk, 4);
	EXPECT_EQ(chunk.GetValue(0, 4), Value::INTEGER(1));
	EXPECT_EQ(chunk.GetValue(1, 4), Value("z"));

	const string prefix = "Brevora server-side execution: /queries/run ";
	// One key against two columns is reported as a count mismatch, before a missing name is looked
	// for. The next line has the right count, so there the missing "b" is what gets named.
	ExpectDecodeError(by_name, R"({"a": 1})",
	                  2, prefix + "returned 1 result columns, the statement bound 2; the local and server plans");
	ExpectDecodeError(by_name, R"({"a": 1, "c": 2})", 2, prefix + "result is missing column \"b\"");
	// Keys are matched by exact case: "A" does not stand in for "a".
	ExpectDecodeError(by_name, R"({"A": 1, "b": "x"})", 2, prefix + "result is missing column \"a\"");
	// The array has two elements, as many as there are columns, and is still refused for its kind.
	ExpectDecodeError(by_name, "[1, 2]", 2, prefix + "emitted a array where a JSON object keyed by column name");
	ExpectDecodeError(by_name, "null", 2, prefix + "emitted a null where");
	ExpectDecodeError(by_name, "{\"a\": 1,", 2, prefix + "emitted a line that is not valid JSON");
	// A complete object followed by a second one is refused, so a line must hold exactly one JSON
	// value.
	ExpectDecodeError(by_name, "{\"a\": 1, \"b\": \"x\"} {}", 2, "not valid JSON");
}

// Feeds lines with extreme nesting, raw control bytes, broken UTF-8 and a very long string, and
// expects either an input error or the exact value.
TEST(NdjsonRowDecoderTest, HostileLinesFailWithInputErrors) {
	vector<LogicalType> types = {LogicalType::LIST(LogicalType::VARCHAR)};
	BrevoraNdjsonRowDecoder decoder(types, {"v"});
	// The object adds one level to the 100000 arrays, far past MAX_NESTING.
	string deep = "{\"v\": " + string(100000, '[') + string(100000, ']') + "}";
	ExpectDecodeError(decoder, deep, 1, "nested more than 256 levels deep");
	// Brackets inside strings are text, not nesting.
	string bracketed = "{\"v\": [\"" + string(1000, '[') + "\\\"" + "\"]}";
	DataChunk chunk;
	chunk.Initialize(Allocator::DefaultAllocator(), types);
	// The text holds 1000 opening brackets and then an escaped quote. A nesting count that took
	// that quote for the end of the string would lose track of where the string stops.
	decoder.DecodeLine(bracketed.data(), bracketed.size(), chunk, 0);
	EXPECT_EQ(ListValue::GetChildren(chunk.GetValue(0, 0))[0].ToString(), string(1000, '[') + "\"");

	// The hex escape takes in the b as well, so the byte is 0x1B, a control character that JSON
	// allows in a string only when escaped.
	ExpectDecodeError(decoder, string("{\"v\": [\"a\x01b\"]}"), 1, "not valid JSON");
	// The bytes FF and FE occur nowhere in valid UTF-8.
	ExpectDecodeError(decoder, string("{\"v\": [\"\xff\xfe\"]}"), 1, "not valid JSON");
	ExpectDecodeError(decoder, string("{\"v\": [\"a\0b\"]}", 14), 1, "not valid JSON");

	// 8 << 20 is 8388608 characters, so a single value of 8 MiB must arrive whole.
	string huge = "{\"v\": [\"" + string(8 << 20, 'x') + "\"]}";
	decoder.DecodeLine(huge.data(), huge.size(), chunk, 1);
	EXPECT_EQ(ListValue::GetChildren(chunk.GetValue(0, 1))[0].ToString().size(), size_t(8 << 20));

	try {
		// The mismatch is raised by the constructor, before any line is seen.
		BrevoraNdjsonRowDecoder mismatched({LogicalType::INTEGER}, {"a", "b"});
		ADD_FAILURE() << "built";
	} catch (InvalidInputException &error) {
		// RawMessage leaves out the prefix naming the exception type, so the whole text can be
		// compared.
		EXPECT_EQ(ErrorData(error).RawMessage(), "BrevoraNdjsonRowDecoder: 2 keys for 1 result columns");
	}
}

//! Splits `answer` into pieces of `piece` bytes and streams it through the client's line
//! splitter into a batcher; returns the chunk sizes handed on, and the rows in `rows`.
vector<idx_t> StreamAnswer(const string &answer, idx_t piece, vector<LogicalType> output_types,
                           vector<vector<Value>> &rows) {
	vector<idx_t> sizes;
	// The wire types are fixed here; output_types may differ from them, and the batcher then hands
	// on converted columns.
	BrevoraNdjsonRowDecoder decoder({LogicalType::INTEGER, LogicalType::VARCHAR}, {"n", "s"});
	BrevoraNdjsonRowBatcher batcher(Allocator::DefaultAllocator(), std::move(decoder), output_types,
	                                [&](DataChunk &chunk) {
		                                sizes.push_back(chunk.size());
		                                for (idx_t r = 0; r < chunk.size(); r++) {
			                                // The values are taken out during the callback, so
			                                // `rows` does not depend on the chunk afterwards.
			                                rows.push_back({chunk.GetValue(0, r), chunk.GetValue(1, r)});
		                                }
	                                });
	BrevoraRowCallback callback = [&](const char *line, size_t length) {
		batcher.AddLine(line, length);
		return true;
	};
	BrevoraNdjsonStream stream(callback);
	stream.OnHeaderLine("HTTP/1.1 200 OK");
	for (idx_t offset = 0; offset < answer.size(); offset += piece) {
		// The last piece is shortened to what is left, so the read stays inside `answer`.
		stream.OnChunk(answer.data() + offset, std::min<idx_t>(piece, answer.size() - offset));
	}
	// An exception the stream has kept is thrown here, before Finish, so the caller sees a failed
	// line as an exception from StreamAnswer.
	if (stream.pending) {
		std::rethrow_exception(stream.pending);
	}
	// The batcher has seen only lines so far and cannot know that the answer has ended, so this
	// call must come before the sizes are returned.
	batcher.Finish();
	return sizes;
}

TEST(NdjsonRowDecoderTest, AnswersSplitAnywhereArriveInFullChunks) {
	// The sample mixes a CRLF ending, a blank line, two-byte characters, an escaped newline and
	// swapped keys.
	string small = "{\"n\": 1, \"s\": \"\xC3\xA9t\xC3\xA9\"}\r\n{\"s\": \"b\\n\", \"n\": null}\n\n{\"n\": -3, \"s\": \"\"}\n";
	vector<LogicalType> wire = {LogicalType::INTEGER, LogicalType::VARCHAR};
	// Runs from one byte at a time to the whole answer at once; a piece of 1 cuts inside each
	// two-byte character and between the CR and the LF.
	for (idx_t piece = 1; piece <= small.size(); piece++) {
		vector<vector<Value>> rows;
		auto sizes = StreamAnswer(small, piece, wire, rows);
		// Three rows, because the blank line adds none. The check is an ASSERT since the lines
		// below index into `rows`.
		ASSERT_EQ(sizes, vector<idx_t>({3})) << piece;
		EXPECT_EQ(rows[0][1], Value("\xC3\xA9t\xC3\xA9"));
		EXPECT_TRUE(rows[1][0].IsNull());
		EXPECT_EQ(rows[1][1], Value("b\n"));
		EXPECT_EQ(rows[2][0], Value::INTEGER(-3));
	}

	string big;
	for (idx_t i = 0; i < 4500; i++) {
		big += "{\"n\": " + std::to_string(i) + ", \"s\": \"" + std::to_string(i * 7) + "\"}\n";
	}
	// The second column crossed as text and is handed on as the BIGINT it was bound as.
	vector<vector<Value>> rows;
	auto sizes = StreamAnswer(big, 997, {LogicalType::INTEGER, LogicalType::BIGINT}, rows);
	// 4500 rows fill two chunks of 2048 and leave 404.
	EXPECT_EQ(sizes, vector<idx_t>({2048, 2048, 404}));
	ASSERT_EQ(rows.size(), 4500u);
	for (idx_t i = 0; i < rows.size(); i++) {
		ASSERT_EQ(rows[i][0], Value::INTEGER(int32_t(i)));
		ASSERT_EQ(rows[i][1], Value::BIGINT(int64_t(i * 7)));
	}

	vector<vector<Value>> partial;
	// The second line has no "s", so the whole call throws even though the first line is good.
	EXPECT_THROW(StreamAnswer("{\"n\": 1, \"s\": \"a\"}\n{\"n\": 2}\n", 5, wire, partial), InvalidInputException);
}

// A nested type is only as representable as its innermost parts, and the reason names the part at
// fault: the list of structs is refused as TIMESTAMP_NS. UNION is refused as itself, although its
// INTEGER member would pass.
TEST(NdjsonRowDecoderTest, RepresentableTypesFollowTheirChildren) {
	struct Case {
		LogicalType type;
		bool representable;
		string reason;
	};
	vector<Case> cases = {
	    {LogicalType::LIST(LogicalType::STRUCT({{"t", LogicalType::TIMESTAMP_NS}})), false,
	     "TIMESTAMP_NS cannot be emitted by /queries/run (its serializer rejects sub-microsecond nanosecond values)"},
	    {LogicalType::MAP(LogicalType::VARCHAR, LogicalType::HUGEINT), false,
	     "HUGEINT is wider than a JSON number this client can parse exactly"},
	    {LogicalType::ARRAY(LogicalType::INTERVAL, 2), false,
	     "INTERVAL crosses the /queries/run wire as a human-readable string and does not round-trip"},
	    {LogicalType::UNION({{"a", LogicalType::INTEGER}}), false,
	     "UNION(a INTEGER) has no representation in the /queries/run NDJSON encoding"},
	    {LogicalType::BIT, false, "BIT has no representation in the /queries/run NDJSON encoding"},
	    {LogicalType::STRUCT({}), true, ""},
	    {LogicalType::MAP(LogicalType::VARCHAR, LogicalType::LIST(LogicalType::BLOB)), true, ""},
	    {LogicalType::DECIMAL(38, 10), true, ""},
	    {LogicalType::TIMESTAMP_TZ, true, ""},
	};
	for (auto &c : cases) {
		string reason;
		EXPECT_EQ(CheckNdjsonRepresentable(c.type, reason), c.representable) << c.type.ToString();
		// For a representable type the reason must still be empty, so each case starts with a
		// fresh string.
		EXPECT_EQ(reason, c.reason);
	}
}

} // namespace
} // namespace duckdb
