/*
 * Covers the two ways of passing parameters, and the quoting and catalog renaming of SQL text. The
 * inlining and scanning tests work on strings alone, while the tests of PrepareServerParameters
 * open an in-memory database because that function parses with a connection's context. Most tests
 * are tables of inputs with the exact text expected back, error messages included, so rewording a
 * message means changing its row here.
 */
#include "params/brevora_query_parameters.hpp"
#include "params/brevora_sql_text.hpp"

#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

// Returns the message without its exception type, or an empty string when nothing was raised, so a
// row that expects an error fails if the call succeeds.
string InlineError(const string &text, const vector<Value> &values) {
	try {
		InlineQueryParameters(text, values);
	} catch (InvalidInputException &error) {
		return ErrorData(error).RawMessage();
	}
	return "";
}

TEST(QueryParameters, InliningRefusesWhatItCannotSubstitute) {
	// The rows cover a count that does not match, a numbered placeholder, a value with no literal
	// form, and a string left open. The last shows that inlining does not judge syntax: it finds
	// no placeholder and complains about the count.
	struct Case {
		const char *text;
		vector<Value> values;
		const char *error;
	} cases[] = {
	    {"SELECT ?", {Value::INTEGER(1), Value::INTEGER(2)},
	     "the statement has 1 '?' parameter placeholder(s) but 2 parameter value(s) were provided (only the bare '?' "
	     "form is substituted; '?1', '$1' and '$name' are not)"},
	    {"SELECT ?1", {Value::INTEGER(1)},
	     "the statement uses the numbered parameter placeholder '?1'; only the bare '?' form is substituted here, so "
	     "write one '?' per value, in order"},
	    {"SELECT ?, ?", {Value::INTEGER(1), Value::MAP(LogicalType::VARCHAR, LogicalType::INTEGER, {Value("k")},
	                                                   {Value::INTEGER(1)})},
	     "parameter 2 cannot be safely inlined as a SQL literal (unsupported parameter type MAP); use a scalar, or a "
	     "list/struct of scalars"},
	    {"SELECT '", {Value::INTEGER(1)},
	     "the statement has 0 '?' parameter placeholder(s) but 1 parameter value(s) were provided (only the bare '?' "
	     "form is substituted; '?1', '$1' and '$name' are not)"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(InlineError(c.text, c.values), c.error) << c.text;
	}
	EXPECT_EQ(InlineQueryParameters("SELECT ?", {}), "SELECT ?") << "no values: the text is unchanged";
}

TEST(QueryParameters, ScansPlaceholdersOnlyWhereTheTokenizerStartsThem) {
	// One text holds each kind at once. The '?' in the string, in the quoted name and in the
	// comment do not count, which leaves one bare '?'. The five '$' forms are $1, $name, the
	// quoted one, $01 and $1234567890.
	auto scan = ScanParameterPlaceholders("SELECT ?, '?', $1, $name, $\"x\"\"y\", $01, $1234567890, ?7, \"?\" -- ?");
	EXPECT_EQ(scan.bare_count, 1u);
	EXPECT_EQ(scan.first_numbered, "?7");
	EXPECT_EQ(scan.dollar_count, 5u);
	// $1234567890 is too long as well, but only the first bad number is kept.
	EXPECT_EQ(scan.first_bad_number, "01");

	string name;
	// The closing quote is at index 6, so the end is 7; the doubled quote at 3 and 4 is part of
	// the name.
	EXPECT_EQ(ParseDollarPlaceholder("$\"a\"\"b\" x", 0, name), 7u);
	EXPECT_EQ(name, "a\"b");
	EXPECT_EQ(ParseDollarPlaceholder("$\"open", 0, name), 0u) << "unterminated";
	EXPECT_EQ(ParseDollarPlaceholder("$ab_1+", 0, name), 5u);
	EXPECT_EQ(ParseDollarPlaceholder("$-", 0, name), 0u);

	// The '$3' inside the string is neither listed nor shortened.
	auto extracted = ExtractDollarPlaceholders("SELECT $a + $2 || '$3'");
	EXPECT_EQ(extracted.first, (vector<string> {"a", "2"}));
	EXPECT_EQ(extracted.second, "SELECT $ + $ || '$3'");
	EXPECT_EQ(NumberBareQuestionMarks("SELECT ?, '?', ?", {"1", "2"}), "SELECT $1, '?', $2");
	// Too few names and too many names are both errors.
	EXPECT_THROW(NumberBareQuestionMarks("SELECT ?, ?", {"1"}), InvalidInputException);
	EXPECT_THROW(NumberBareQuestionMarks("SELECT ?", {"1", "2"}), InvalidInputException);
}

TEST(QueryParameters, ServerParametersForEachPlaceholderShape) {
	DuckDB db(nullptr);
	Connection con(db);
	struct Case {
		const char *text;
		// Keys are the names the engine gives: "1" and "2" for two bare '?'.
		case_insensitive_map_t<Value> bound;
		bool accepted;
		const char *expected_text; // or the reason
		// Expected names in list order. Numbered and bare placeholders have empty names, while
		// "$Name" keeps its capital although its value is bound as "name".
		vector<string> names;
	} cases[] = {
	    {"SELECT ? + ?", {{"1", Value::INTEGER(10)}, {"2", Value::INTEGER(20)}}, true, "SELECT $1 + $2", {"", ""}},
	    {"SELECT 1", {{"1", Value::INTEGER(10)}}, true, "SELECT 1", {}},
	    {"SELECT $1, $2", {{"1", Value::INTEGER(1)}, {"2", Value("x")}}, true, "SELECT $1, $2", {"", ""}},
	    {"SELECT $Name", {{"name", Value::INTEGER(1)}}, true, "SELECT $Name", {"Name"}},
	    {"SELECT $1, $3", {{"1", Value::INTEGER(1)}, {"3", Value::INTEGER(3)}}, false,
	     "its positional parameter placeholders are not numbered 1..2 without gaps", {}},
	    {"SELECT $01", {{"01", Value::INTEGER(1)}}, false,
	     "it writes the parameter placeholder '$01', which the Brevora server's parser does not accept; a number "
	     "must be 1-based, without a leading zero, and at most nine digits",
	     {}},
	    {"SELECT $1234567890", {{"1234567890", Value::INTEGER(1)}}, false,
	     "it writes the parameter placeholder '$1234567890', which the Brevora server's parser does not accept; a "
	     "number must be 1-based, without a leading zero, and at most nine digits",
	     {}},
	    {"SELECT ?1", {{"1", Value::INTEGER(1)}}, false,
	     "it uses the numbered parameter placeholder '?1', which the Brevora server does not accept; write one bare "
	     "'?' per value, in order",
	     {}},
	    {"SELECT ?", {{"1", Value::INTEGER(1)}, {"2", Value::INTEGER(2)}}, false,
	     "its text has 1 parameter placeholder(s) but 2 value(s) were bound for it", {}},
	    {"SELECT $a", {{"b", Value::INTEGER(1)}}, false, "no value was bound for its 'a' parameter placeholder", {}},
	    {"SELECT ?; SELECT ?", {{"1", Value::INTEGER(1)}}, false,
	     "its text carries parameter placeholders but could not be parsed back into a single statement here", {}},
	    {"SELECT ?", {{"1", Value::MAP(LogicalType::VARCHAR, LogicalType::UNION({{"u", LogicalType::INTEGER}}),
	                                   {Value("k")},
	                                   {Value::UNION({{"u", LogicalType::INTEGER}}, 0, Value::INTEGER(1))})}},
	     false, nullptr, {}},
	};
	for (auto &c : cases) {
		// Fresh outputs for each row, so nothing left by an earlier case can satisfy a check.
		string text, reason;
		vector<BrevoraQueryParameter> parameters;
		bool accepted = PrepareServerParameters(*con.context, c.text, c.bound, text, parameters, reason);
		// The checks below depend on which way the call went, so a wrong answer ends the test
		// here.
		ASSERT_EQ(accepted, c.accepted) << c.text << ": " << reason;
		if (accepted) {
			EXPECT_EQ(text, c.expected_text);
			// The sizes must agree before the loop indexes the expected names.
			ASSERT_EQ(parameters.size(), c.names.size()) << c.text;
			for (idx_t i = 0; i < parameters.size(); i++) {
				EXPECT_EQ(parameters[i].name, c.names[i]) << c.text;
			}
		} else {
			EXPECT_EQ(text, c.text) << "a refusal leaves the text as it was";
			EXPECT_TRUE(parameters.empty());
			if (c.expected_text) {
				EXPECT_EQ(reason, c.expected_text) << c.text;
			} else {
				// The row with a UNION inside a MAP gives no text to compare, so only the presence
				// of a reason is checked.
				EXPECT_FALSE(reason.empty()) << c.text;
			}
		}
	}
}

TEST(QueryParameters, BareQuestionMarksAreNumberedInTextOrderWithTheirValues) {
	DuckDB db(nullptr);
	Connection con(db);
	string text, reason;
	vector<BrevoraQueryParameter> parameters;
	// The third value is a NULL of type DATE, which has a type but no text.
	case_insensitive_map_t<Value> bound {{"1", Value("first")}, {"2", Value::BIGINT(2)}, {"3", Value(LogicalType::DATE)}};
	// The placeholders sit in a filter, a subquery and a LIMIT, so the numbers must follow the
	// text from left to right across clauses. Table t does not exist in this database: the
	// statement is parsed but not bound.
	ASSERT_TRUE(PrepareServerParameters(*con.context, "SELECT * FROM t WHERE a = ? AND b IN (SELECT ? ) LIMIT ?",
	                                    bound, text, parameters, reason))
	    << reason;
	EXPECT_EQ(text, "SELECT * FROM t WHERE a = $1 AND b IN (SELECT $2 ) LIMIT $3");
	ASSERT_EQ(parameters.size(), 3u);
	EXPECT_EQ(parameters[0].value, "first");
	// The type travels as a small JSON object, not as the engine's type name.
	EXPECT_EQ(parameters[0].data_type, "{\"name\":\"varchar\"}");
	EXPECT_EQ(parameters[1].value, "2");
	// The flag tells this NULL from an empty string, since the value is empty in both cases.
	EXPECT_TRUE(parameters[2].is_null);
	EXPECT_EQ(parameters[2].value, "");
}

TEST(SqlText, QuotesIdentifiersTrimsAndRewritesQualifiers) {
	// A name stays bare if it starts with a lowercase letter, goes on with lowercase letters,
	// digits or underscores, and is no reserved word. The other rows are quoted, the empty name
	// included, and a quote inside is doubled.
	struct Case {
		const char *identifier;
		const char *quoted;
	} identifiers[] = {
	    {"orders", "orders"}, {"select", "\"select\""},   {"Orders", "\"Orders\""}, {"a b", "\"a b\""},
	    {"1x", "\"1x\""},     {"x1_", "x1_"},             {"", "\"\""},             {"say \"hi\"", "\"say \"\"hi\"\"\""},
	    {"é", "\"é\""},       {"order", "\"order\""},
	};
	for (auto &c : identifiers) {
		EXPECT_EQ(QuoteIdentifier(c.identifier), c.quoted) << c.identifier;
	}

	vector<CatalogNamePair> pairs;
	AddCatalogNamePair(pairs, "lake", "Lake House");
	AddCatalogNamePair(pairs, "LAKE", "other");
	AddCatalogNamePair(pairs, "same", "same");
	// Three additions leave two pairs. LAKE.s.u below is expected to become "Lake House", so the
	// first pair wins over a later one that differs only in case.
	ASSERT_EQ(pairs.size(), 2u);
	// A quoted catalog qualifier names the catalog as much as a plain one does.
	EXPECT_EQ(RewriteCatalogQualifiers("SELECT * FROM lake.s.t, LAKE.s.u, \"lake\".s.v, x.lake.w, lake WHERE "
	                                   "'lake.' = lake . s",
	                                   pairs),
	          "SELECT * FROM \"Lake House\".s.t, \"Lake House\".s.u, \"Lake House\".s.v, x.lake.w, lake WHERE "
	          "'lake.' = lake . s");
}

TEST(SqlText, OnlyCatalogQualifiersOfTableReferencesAreRewritten) {
	vector<CatalogNamePair> pairs;
	// The new name needs no quotes, so the expected texts show it bare.
	AddCatalogNamePair(pairs, "wc", "warehouse");
	// In many rows wc is also an alias, a column or a common table expression, and there it must
	// stay. In "wc.s.t AS wc SET v = wc.v + 1" the first wc is the catalog and the last is the
	// alias.
	struct Case {
		const char *text;
		// Spacing around the dots is preserved, and a quoted "WC" matches whatever its case. In
		// the row where wc.s.t is aliased as a, the column reference wc.s.t.v reads the struct
		// column wc, so it is left alone.
		const char *sent;
	} cases[] = {
	    {"UPDATE wc.\"Main Schema\".\"T\" AS wc SET v = wc.v + 1",
	     "UPDATE warehouse.\"Main Schema\".\"T\" AS wc SET v = wc.v + 1"},
	    {"SELECT wc.f, wc.wc.f FROM wc.s.t AS x, (SELECT {'f': 1} AS wc) y",
	     "SELECT wc.f, wc.wc.f FROM warehouse.s.t AS x, (SELECT {'f': 1} AS wc) y"},
	    {"DELETE FROM wc.s.t WHERE id IN (SELECT id FROM wc . s . u WHERE wc.id > 0)",
	     "DELETE FROM warehouse.s.t WHERE id IN (SELECT id FROM warehouse . s . u WHERE wc.id > 0)"},
	    {"MERGE INTO wc.s.t USING (SELECT 1 AS id) wc ON t.id = wc.id WHEN MATCHED THEN DELETE",
	     "MERGE INTO warehouse.s.t USING (SELECT 1 AS id) wc ON t.id = wc.id WHEN MATCHED THEN DELETE"},
	    {"WITH wc AS (SELECT * FROM wc.s.u) INSERT INTO wc.s.t SELECT wc.a FROM wc",
	     "WITH wc AS (SELECT * FROM warehouse.s.u) INSERT INTO warehouse.s.t SELECT wc.a FROM wc"},
	    {"INSERT INTO \"WC\".t VALUES ('wc.s.t')", "INSERT INTO warehouse.t VALUES ('wc.s.t')"},
	    {"CREATE TABLE wc.s.n AS SELECT wc.x FROM wc.s.t wc", "CREATE TABLE warehouse.s.n AS SELECT wc.x FROM warehouse.s.t wc"},
	    {"SELECT * FROM other.wc.t, wc", "SELECT * FROM other.wc.t, wc"},
	    // A column reference that starts with the catalog is qualified as its table is.
	    {"SELECT wc.s.t.v, \"wc\".t.v, wc.s.t.v.f FROM wc.s.t WHERE wc . s . t . v > 0",
	     "SELECT warehouse.s.t.v, warehouse.t.v, warehouse.s.t.v.f FROM warehouse.s.t WHERE warehouse . s . t . v > 0"},
	    {"UPDATE wc.s.t SET v = wc.s.t.v + 1 RETURNING wc.t.v", "UPDATE warehouse.s.t SET v = warehouse.s.t.v + 1 RETURNING warehouse.t.v"},
	    {"SELECT wc.s.t.v, wc.x.y FROM wc.s.t AS a, (SELECT {'s': {'t': {'v': 1}}} AS wc) b",
	     "SELECT wc.s.t.v, wc.x.y FROM warehouse.s.t AS a, (SELECT {'s': {'t': {'v': 1}}} AS wc) b"},
	    {"SELECT * FROM wc.s.t; SELECT 1", "SELECT * FROM wc.s.t; SELECT 1"},
	    {"SELEC wc.s.t", "SELEC wc.s.t"},
	};
	for (auto &c : cases) {
		// The last two rows come back unchanged: one holds two statements, the other does not
		// parse.
		EXPECT_EQ(RewriteCatalogQualifiers(c.text, pairs), c.sent) << c.text;
	}
}

} // namespace
} // namespace duckdb
