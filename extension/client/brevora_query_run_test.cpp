/*
 * Checks how a query run is encoded for sending and how its streamed answer is read back. The body
 * tests compare serialised text, so member order and exact bytes count, and also cover the
 * affected row count and byte-limited prefixes. The stream tests follow one call order: a status
 * line goes to OnHeaderLine first, then body bytes go to OnChunk in arbitrary pieces, and the
 * callback receives one finished line at a time. A false return from OnChunk means stop, and the
 * stream's fields then tell why.
 */
#include "client/brevora_query_run.hpp"

#include <gtest/gtest.h>

using namespace duckdb;

namespace {

BrevoraQueryParameter Parameter(const string &name, const string &data_type, const string &value, bool is_null) {
	BrevoraQueryParameter parameter;
	parameter.name = name;
	parameter.data_type = data_type;
	parameter.value = value;
	parameter.is_null = is_null;
	return parameter;
}

// The catalog id is fixed at 7, which is why each expected body contains "catalog_id":7.
string Body(const string &text, std::optional<int64_t> schema_id, const vector<BrevoraQueryParameter> &parameters) {
	return BrevoraQueryRun::Serialize(BrevoraQueryRun::EncodeQueryRunBody(text, 7, schema_id, parameters));
}

//! Feeds the chunks to a stream that answered 200 and collects the delivered lines.
struct StreamRun {
	vector<string> rows;
	// Declared before stream because members are initialised in declaration order and stream is
	// built from it. The lambda captures this, so a StreamRun must stay where it was constructed.
	BrevoraRowCallback callback;
	BrevoraNdjsonStream stream;
	StreamRun()
	    : callback([this](const char *line, size_t size) {
		      rows.emplace_back(line, size);
		      return true;
	      }),
	      stream(callback) {
		stream.OnHeaderLine("HTTP/1.1 200 OK\r\n");
	}
	void Feed(const vector<string> &chunks) {
		for (auto &chunk : chunks) {
			stream.OnChunk(chunk.data(), chunk.size());
		}
	}
};

} // namespace

TEST(BrevoraQueryRunBody, MembersInOrderWithTypedParameters) {
	EXPECT_EQ(Body("SELECT 1", std::nullopt, {}), R"({"text":"SELECT 1","catalog_id":7,"schema_id":null})");
	EXPECT_EQ(Body("SELECT 'é'", 3, {}), "{\"text\":\"SELECT '\xC3\xA9'\",\"catalog_id\":7,\"schema_id\":3}");
	// Parameters without names become a JSON array in the given order. With is_null set the value
	// is written as null and the text "x" is dropped.
	EXPECT_EQ(Body("SELECT ?, ?", 3,
	               {Parameter("", R"({"name":"int"})", "5", false), Parameter("", R"({"name":"string"})", "x", true)}),
	          R"({"text":"SELECT ?, ?","catalog_id":7,"schema_id":3,"parameters":[{"data_type":{"name":"int"},"value":"5"},{"data_type":{"name":"string"},"value":null}]})");
	// Named parameters become an object keyed by name that keeps the given order, here b before a.
	EXPECT_EQ(Body("SELECT $b, $a", 3,
	               {Parameter("b", R"({"name":"int"})", "1", false), Parameter("a", R"({"name":"int"})", "2", false)}),
	          R"({"text":"SELECT $b, $a","catalog_id":7,"schema_id":3,"parameters":{"b":{"data_type":{"name":"int"},"value":"1"},"a":{"data_type":{"name":"int"},"value":"2"}}})");
}

TEST(BrevoraQueryRunBody, InvalidInputFailsBeforeSending) {
	// The byte FF cannot occur in UTF-8, so the JSON library refuses to serialise the text.
	EXPECT_THROW(Body("SELECT '\xFF'", 1, {}), nlohmann::ordered_json::type_error);
	EXPECT_THROW(Body("SELECT ?", 1, {Parameter("", "{not json", "1", false)}), nlohmann::ordered_json::parse_error);
}

TEST(BrevoraQueryRunBody, AffectedRowCountFromTheFirstLine) {
	// A "count" member is found whatever its case and wins over position, so {"x":"1","COUNT":4}
	// gives 4. Without one, a lone member counts under any name, but two members give 0. Strings,
	// booleans, null and fractional numbers give 0, even 2.0 under "count". The largest unsigned
	// 64-bit number comes out as -1.
	struct Case {
		const char *json;
		int64_t expected;
	} cases[] = {
	    {R"({"Count":3})", 3},    {R"({"rows":7})", 7},         {R"({"a":1,"b":2})", 0}, {R"({"x":"1","COUNT":4})", 4},
	    {R"({"count":"9"})", 0},  {"[4]", 4},                   {"[]", 0},               {"[\"4\"]", 0},
	    {"12", 12},               {"\"5\"", 0},                 {"true", 0},             {"null", 0},
	    {"2.5", 0},               {R"({"count":2.0,"n":6})", 0}, {"18446744073709551615", -1},
	};
	for (auto &c : cases) {
		EXPECT_EQ(BrevoraQueryRun::ReadAffectedRowCount(nlohmann::ordered_json::parse(c.json)), c.expected) << c.json;
	}
}

TEST(BrevoraQueryRunBody, Utf8PrefixNeverSplitsACharacter) {
	string euro = "\xE2\x82\xAC"; // three bytes
	// The limit is in bytes. "ab" plus the euro sign takes five, so limits 3 and 4 cut back to
	// "ab" and only 5 keeps the sign.
	struct Case {
		string text;
		size_t limit;
		string expected;
	} cases[] = {
	    {"abc", 3, "abc"},
	    {"abcd", 3, "abc"},
	    {"ab" + euro, 3, "ab"},
	    {"ab" + euro, 4, "ab"},
	    {"ab" + euro, 5, "ab" + euro},
	    {euro + euro, 1, ""},
	    {"", 0, ""},
	};
	for (auto &c : cases) {
		EXPECT_EQ(Utf8Prefix(c.text, c.limit), c.expected) << c.limit;
	}
}

TEST(BrevoraNdjsonStream, SplitsLinesAcrossChunks) {
	StreamRun run;
	// The cuts fall inside a row, between two newlines and inside a key. The carriage return is
	// stripped, and neither the empty line nor the one of spaces counts as a row.
	run.Feed({"{\"a\":", "1}\r\n{\"a\":2}\n", "\n  \n{\"a\"", ":3}\n"});
	EXPECT_EQ(run.rows, vector<string>({"{\"a\":1}", "{\"a\":2}", "{\"a\":3}"}));
	EXPECT_EQ(run.stream.rows_delivered, 3);
	EXPECT_FALSE(run.stream.HasUnterminatedData());

	StreamRun unterminated;
	// A last line without a newline is held back rather than delivered, which lets a caller notice
	// a truncated answer.
	unterminated.Feed({"{\"a\":1}\n{\"a\":2}"});
	EXPECT_EQ(unterminated.rows.size(), 1u);
	EXPECT_TRUE(unterminated.stream.HasUnterminatedData());

	StreamRun trailing_blanks;
	trailing_blanks.Feed({"{\"a\":1}\n\n\n \t "});
	EXPECT_EQ(trailing_blanks.rows.size(), 1u);
	EXPECT_FALSE(trailing_blanks.stream.HasUnterminatedData());
}

TEST(BrevoraNdjsonStream, ErrorBodyIsCappedAndANewStatusStartsAfresh) {
	BrevoraRowCallback never = [](const char *, size_t) -> bool {
		ADD_FAILURE() << "no row is delivered from an error answer";
		return true;
	};
	BrevoraNdjsonStream stream(never);
	stream.OnHeaderLine("HTTP/1.1 400 Bad Request\r\n");
	string big(70000, 'x');
	// Both chunks are accepted although 140000 bytes exceed the cap: the surplus is dropped and
	// the transfer goes on.
	EXPECT_TRUE(stream.OnChunk(big.data(), big.size()));
	EXPECT_TRUE(stream.OnChunk(big.data(), big.size()));
	EXPECT_EQ(stream.status, 400);
	EXPECT_EQ(stream.error_body.size(), BrevoraQueryRun::ERROR_BODY_LIMIT);
	// Header lines that are not status lines leave the state alone.
	stream.OnHeaderLine("Content-Type: text/plain\r\n");
	stream.OnHeaderLine("HTTP/");
	EXPECT_EQ(stream.error_body.size(), BrevoraQueryRun::ERROR_BODY_LIMIT);
	stream.OnHeaderLine("HTTP/2 200\r\n");
	EXPECT_EQ(stream.status, 200);
	EXPECT_TRUE(stream.error_body.empty());
}

TEST(BrevoraNdjsonStream, CallbackStopsOrRaises) {
	int calls = 0;
	BrevoraRowCallback stop_after_one = [&](const char *, size_t) {
		calls++;
		return false;
	};
	BrevoraNdjsonStream stopping(stop_after_one);
	stopping.OnHeaderLine("HTTP/1.1 200 OK\r\n");
	string chunk = "{\"a\":1}\n{\"a\":2}\n";
	EXPECT_FALSE(stopping.OnChunk(chunk.data(), chunk.size()));
	EXPECT_TRUE(stopping.aborted);
	EXPECT_EQ(calls, 1);
	// The row the callback refused is not counted as delivered.
	EXPECT_EQ(stopping.rows_delivered, 0);
	// The stop is lasting: a later chunk is refused without calling the callback again.
	EXPECT_FALSE(stopping.OnChunk(chunk.data(), chunk.size()));
	EXPECT_EQ(calls, 1);

	BrevoraRowCallback raising = [](const char *, size_t) -> bool { throw std::runtime_error("bad row"); };
	BrevoraNdjsonStream failing(raising);
	failing.OnHeaderLine("HTTP/1.1 200 OK\r\n");
	// The callback's exception does not leave OnChunk. It is kept in pending, so a caller that
	// gets false has to look there and rethrow.
	EXPECT_FALSE(failing.OnChunk(chunk.data(), chunk.size()));
	ASSERT_TRUE(failing.pending);
	EXPECT_THROW(std::rethrow_exception(failing.pending), std::runtime_error);
}

TEST(BrevoraNdjsonStream, EndlessLineIsRefusedInsteadOfBuffered) {
	int calls = 0;
	BrevoraRowCallback count = [&](const char *, size_t) {
		calls++;
		return true;
	};
	BrevoraNdjsonStream stream(count);
	stream.line_limit = 1024;
	stream.OnHeaderLine("HTTP/1.1 200 OK\r\n");
	string row = "{\"a\":1}\n";
	ASSERT_TRUE(stream.OnChunk(row.data(), row.size()));
	string piece(600, 'x');
	EXPECT_TRUE(stream.OnChunk(piece.data(), piece.size())) << "a long line within the limit is kept";
	// The first 600 bytes fit under 1024, but 600 more make 1200, so the line is refused and its
	// buffer emptied.
	EXPECT_FALSE(stream.OnChunk(piece.data(), piece.size()));
	ASSERT_TRUE(stream.pending);
	EXPECT_TRUE(stream.line_buffer.empty());
	try {
		std::rethrow_exception(stream.pending);
		FAIL();
	} catch (std::exception &ex) {
		EXPECT_NE(string(ex.what()).find("row line longer than 1024 bytes"), string::npos) << ex.what();
	}
	EXPECT_EQ(calls, 1);
}

TEST(BrevoraNdjsonStream, EverySplitDeliversTheSameRowsAndALongLineIsSearchedOnce) {
	const string answer = "{\"a\":1}\n\r\n{\"b\":\"x y\"}\r\n{\"c\":3}\n";
	const vector<string> expected {"{\"a\":1}", "{\"b\":\"x y\"}", "{\"c\":3}"};
	// The answer has 31 bytes, so the loops try 528 pairs of cuts, including empty pieces and a
	// cut between carriage return and newline.
	for (size_t first = 0; first <= answer.size(); first++) {
		for (size_t second = first; second <= answer.size(); second++) {
			StreamRun run;
			run.Feed({answer.substr(0, first), answer.substr(first, second - first), answer.substr(second)});
			EXPECT_EQ(run.rows, expected) << first << " " << second;
			EXPECT_FALSE(run.stream.HasUnterminatedData());
		}
	}
	// A line arriving in many pieces: only each new piece is searched for its end.
	StreamRun run;
	const string piece(4096, 'x');
	run.Feed({"{\"a\":\""});
	for (int i = 0; i < 256; i++) {
		run.Feed({piece});
	}
	EXPECT_EQ(run.stream.searched, run.stream.line_buffer.size());
	// The newline at the start of the second piece ends the long row. The row after it lacks its
	// own newline and waits for the next Feed.
	run.Feed({"\"}", "\n{\"b\":", "1}"});
	ASSERT_EQ(run.rows.size(), 1u);
	EXPECT_EQ(run.rows[0].size(), 6 + piece.size() * 256 + 2);
	run.Feed({"\n"});
	EXPECT_EQ(run.rows.back(), "{\"b\":1}");
}
