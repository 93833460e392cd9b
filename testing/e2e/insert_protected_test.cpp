// INSERT into tables that a row-level policy protects: the rows go to the server as one
// INSERT ... VALUES statement, with "$n" parameters when the server takes them and exact
// literals otherwise, leaving out all-NULL columns, passing over masked columns, and refusing
// rows that do not fit in one statement.
#include "insert_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace brevora_insert_test;

namespace {

using brevora_fake::Json;

// The masked list is sent on every call, so a call without it sends an empty list. Tests switch
// the protection on before the write and off again before they read the rows back.
void Protect(brevora_fake::FakeServer &server, const std::string &table, bool on, Json masked = Json::array()) {
	server.SetTable({{"catalog", "lake"}, {"table", table}, {"protected", on}, {"masked_columns", masked}});
}

// Returns the bodies in journal order, counting everything sent to /queries/run since the server
// started or the journal was last cleared. A test that runs a second statement therefore calls
// ClearJournal first.
std::vector<Json> Statements(brevora_fake::FakeServer &server) {
	std::vector<Json> bodies;
	for (auto &entry : server.JournalFor("POST", "/queries/run")) {
		bodies.push_back(Json::parse(entry.body));
	}
	return bodies;
}

// A missing, null or empty "parameters" all count as none, so a literal statement may carry the
// key in any of these forms. The key is looked up only once it is known to be there.
bool HasParameters(const Json &body) {
	return body.contains("parameters") && !body["parameters"].is_null() && !body["parameters"].empty();
}

// Column b is NULL in both rows, so it is dropped from the column list and each row shrinks to one
// value. Placeholders are numbered across rows, not within one: the second row holds $2.
TEST(InsertProtected, NullOnlyColumnsAreLeftOutWithParametersOrLiterals) {
	struct Case {
		bool query_parameters;
		const char *text;
	} cases[] = {
	    {true, "INSERT INTO lake.main.p (a) VALUES ($1), ($2)"},
	    {false, "INSERT INTO lake.main.p (a) VALUES (1), (2)"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.text);
		brevora_fake::FakeServer server(LakeOptions());
		UsePolicy(server, c.query_parameters);
		Protect(server, "p", true);
		auto path = brevora_scan_test::TablePath(server, "lake", "main", "p");
		auto result = RunSql(Prelude(server) + "INSERT INTO b.main.p VALUES (1, NULL), (2, NULL);\n");
		ASSERT_EQ(result.exit_code, 0) << result.err;
		auto statements = Statements(server);
		ASSERT_EQ(statements.size(), 1u);
		EXPECT_EQ(statements[0]["text"], c.text);
		EXPECT_EQ(HasParameters(statements[0]), c.query_parameters);
		if (c.query_parameters) {
			// Two values rather than four, since the NULLs of the dropped column bring no
			// parameters along.
			EXPECT_EQ(statements[0]["parameters"].size(), 2u);
		}
		// No commit on the table means that the rows did not also travel as a file.
		EXPECT_TRUE(server.JournalFor("POST", path + "/commit").empty());

		Protect(server, "p", false);
		auto back = RunSql(Prelude(server) + "SELECT * FROM b.main.p ORDER BY a;\n");
		ASSERT_EQ(back.exit_code, 0) << back.err;
		// Reading b back as NULL proves that leaving the column out stored the same rows as naming
		// it would have.
		EXPECT_EQ(Rows(back.out), "1|NULL\n2|NULL\n");
	}
}

// With every value NULL no column is left to name, yet the statement needs one. The insert tries a
// first, is refused because a is masked, and goes on to b; the run still exits with 0.
TEST(InsertProtected, AllNullRowsPassOverAMaskedColumn) {
	brevora_fake::FakeServer server(LakeOptions());
	Protect(server, "p", true, Json::array({"a"}));
	auto result = RunSql(Prelude(server) + "INSERT INTO b.main.p VALUES (NULL, NULL);\n");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	auto statements = Statements(server);
	ASSERT_EQ(statements.size(), 2u);
	EXPECT_EQ(statements[0]["text"], "INSERT INTO lake.main.p (a) VALUES ($1)");
	EXPECT_EQ(statements[1]["text"], "INSERT INTO lake.main.p (b) VALUES ($1)");

	// Both masked: the last group's refusal is the statement's error.
	server.ClearJournal();
	Protect(server, "p", true, Json::array({"a", "b"}));
	auto refused = RunSql(Prelude(server) + "INSERT INTO b.main.p VALUES (NULL, NULL);\n");
	EXPECT_NE(refused.exit_code, 0);
	EXPECT_TRUE(brevora_test::Contains(refused.err, "WRITE_TO_MASKED_COLUMN")) << refused.err;
	// Both columns were tried again, one statement each, before the refusal was reported.
	EXPECT_EQ(Statements(server).size(), 2u);
}

TEST(InsertProtected, OneStatementOfAtMostOneHundredThousandBytes) {
	brevora_fake::FakeServer server(LakeOptions());
	// Literals are needed here: as a parameter, the long string would not count towards the length
	// of the statement's text.
	UsePolicy(server, false);
	Protect(server, "p", true);
	const std::string prefix = "INSERT INTO lake.main.p (b) VALUES ";
	// The prefix names only b, as a is NULL throughout. It is 35 bytes long, and the parentheses
	// and quotes around the value add 4, which leaves 99961 for the string; one more makes 100001
	// and must be refused.
	auto fill = 100000 - prefix.size() - 4; // ('...')
	auto fits = RunSql(Prelude(server) + "INSERT INTO b.main.p SELECT NULL, repeat('x', " + std::to_string(fill) +
	                   ");\n");
	ASSERT_EQ(fits.exit_code, 0) << fits.err;
	auto statements = Statements(server);
	ASSERT_EQ(statements.size(), 1u);
	EXPECT_EQ(statements[0]["text"].get<std::string>().size(), 100000u);

	server.ClearJournal();
	auto too_long = RunSql(Prelude(server) + "INSERT INTO b.main.p SELECT NULL, repeat('x', " +
	                       std::to_string(fill + 1) + ");\n");
	EXPECT_NE(too_long.exit_code, 0);
	EXPECT_TRUE(brevora_test::Contains(
	    too_long.err, "Brevora INSERT into \"p\": a row-level policy protects this table for your active role, so the "
	                  "rows must be sent to the server as one SQL statement -- and these rows do not fit in the "
	                  "server's 100000-character limit for one. Insert them in smaller batches."))
	    << too_long.err;
	// The length is checked before anything is sent, so a refused insert leaves no part of its
	// rows on the server.
	EXPECT_TRUE(Statements(server).empty());
}

TEST(InsertProtected, EveryKindOfValueArrivesIntact) {
	for (bool query_parameters : {true, false}) {
		SCOPED_TRACE(query_parameters ? "parameters" : "literals");
		brevora_fake::FakeServer server(LakeOptions());
		UsePolicy(server, query_parameters);
		Protect(server, "v", true);
		// The reference goes into a file because the temporary table is gone once the first run
		// ends, and the comparison happens in a second one. Each mode has its own directory, so
		// neither reads the other's file.
		auto reference = MakeTestDir(std::string("insert_values_") + (query_parameters ? "p" : "l")) + "/ref.parquet";
		// The rows gather values that are easily damaged on the way into SQL text: quotes, a
		// question mark, "$1" and a comment marker inside strings, bytes that are not text, empty
		// values beside NULL, infinities and NaN, and 5e-324, the smallest positive double.
		auto result = RunSql(
		    Prelude(server) +
		    "CREATE TEMP TABLE ref AS SELECT * FROM (VALUES\n"
		    "  (1, 'it''s \"q\" ?', '\\x00\\xFF'''::BLOB, [0.1, NULL]::DOUBLE[],\n"
		    "   {'x': '0.9529413657043353'::DOUBLE, 'y z': 'a''b, c}'}, '0.9529413657043353'::DOUBLE,"
		    " '3.4567e-05'::FLOAT),\n"
		    "  (2, NULL, NULL, NULL, NULL, 'nan'::DOUBLE, 'inf'::FLOAT),\n"
		    "  (3, '', ''::BLOB, []::DOUBLE[], {'x': NULL, 'y z': NULL}, '-inf'::DOUBLE, '-inf'::FLOAT),\n"
		    "  (-4, '-- not a comment', '\\x2D'::BLOB, ['-inf'::DOUBLE], {'x': -0.0, 'y z': '$1'}, 5e-324, 'nan'::FLOAT)\n"
		    ") r(id, t, bl, l, s, d, f);\n"
		    "COPY ref TO '" + reference + "';\n"
		    "INSERT INTO b.main.v SELECT * FROM ref;\n");
		ASSERT_EQ(result.exit_code, 0) << result.err;
		ASSERT_EQ(server.JournalFor("POST", "/queries/run").size(), 1u);

		Protect(server, "v", false);
		// EXCEPT ALL looks one way only and would miss rows lost on the way. Together with the
		// count of 4 it is enough: four stored rows, none of them absent from the four in the
		// reference.
		auto compared = RunSql(Prelude(server) +
		                       "SELECT count(*) FROM b.main.v;\n"
		                       "SELECT count(*) FROM (SELECT * FROM b.main.v EXCEPT ALL "
		                       "SELECT * FROM read_parquet('" + reference + "'));\n");
		ASSERT_EQ(compared.exit_code, 0) << compared.err;
		EXPECT_EQ(Rows(compared.out), "4\n0\n");
	}
}

TEST(InsertProtected, QuotedNamesAndAValueWithoutALiteral) {
	brevora_fake::FakeServer server(LakeOptions());
	Protect(server, "m", true);
	// The first column is called select, a reserved word, so the statement must quote it. The MAP
	// column is NULL and drops out, which is why this insert passes while the next one does not.
	auto quoted = RunSql(Prelude(server) + "INSERT INTO b.main.m VALUES (1, NULL);\n");
	ASSERT_EQ(quoted.exit_code, 0) << quoted.err;
	auto statements = Statements(server);
	ASSERT_EQ(statements.size(), 1u);
	EXPECT_EQ(statements[0]["text"], "INSERT INTO lake.main.m (\"select\") VALUES ($1)");

	server.ClearJournal();
	UsePolicy(server, false);
	// With parameters switched off each value must be written as a literal, and MAP has none. The
	// message counts values, not columns of the table: 2 is the first value, the map the second.
	auto refused = RunSql(Prelude(server) + "INSERT INTO b.main.m VALUES (2, MAP {'k': 1});\n");
	EXPECT_NE(refused.exit_code, 0);
	EXPECT_TRUE(brevora_test::Contains(
	    refused.err, "Brevora INSERT into \"m\": a row-level policy protects this table for your active role, so the "
	                 "rows must be sent to the server as SQL -- but parameter 2 cannot be safely inlined as a SQL "
	                 "literal (unsupported parameter type MAP); use a scalar, or a list/struct of scalars"))
	    << refused.err;
	EXPECT_TRUE(Statements(server).empty());
}

} // namespace
