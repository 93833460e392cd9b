#include "params/brevora_session_meaning.hpp"

#include "duckdb/main/client_context.hpp"

#include <gtest/gtest.h>

#include <map>

namespace duckdb {

namespace {

class SessionMeaningTest : public ::testing::Test {
protected:
	SessionMeaningTest() : db(nullptr), con(db) {
		Run("CREATE SCHEMA s2");
		Run("SET search_path = 's2,main'");
	}

	void Run(const string &sql) {
		auto result = con.Query(sql);
		ASSERT_FALSE(result->HasError()) << sql << ": " << result->GetError();
	}

	//! Empty when the text may be sent whole; otherwise why not.
	string Check(const string &text) {
		string reason;
		bool ok = true;
		con.context->RunFunctionInTransaction([&]() { ok = CheckSessionMeaning(*con.context, text, reason); });
		return ok ? string() : reason;
	}

	struct Function {
		string name;
		string kind;
	};

	//! Every function of the engine's own main schema whose name is a plain identifier.
	vector<Function> EngineFunctions() {
		auto result = con.Query("SELECT DISTINCT function_name, function_type FROM duckdb_functions() WHERE "
		                        "database_name = 'system' AND schema_name = 'main' AND "
		                        "regexp_full_match(function_name, '[a-z_][a-z0-9_]*') ORDER BY ALL");
		vector<Function> functions;
		for (auto &row : *result) {
			functions.push_back({row.GetValue<string>(0), row.GetValue<string>(1)});
		}
		return functions;
	}

	DuckDB db;
	Connection con;
};

string Quoted(const string &name) {
	return "\"" + name + "\"";
}

} // namespace

TEST_F(SessionMeaningTest, EveryEngineFunctionShadowedHereIsKeptHereOnEveryRoadThatReachesIt) {
	// Whether a road reaches the shadow is asked of the engine itself: the statement answers with
	// the shadow's marker. The parser turns a few names into other forms (ifnull, unnest, ...); those
	// mean the same on the server and must not be claimed as this session's.
	static const char *const places[] = {"main.", "temp.", "s2."};
	const string marker = "'shadow-marker'";
	const string from = " FROM (SELECT 1 AS x) t";
	std::map<string, idx_t> reached_by_kind;
	idx_t number = 0;
	for (auto &function : EngineFunctions()) {
		string place = places[number++ % 3];
		bool table = function.kind == "table" || function.kind == "table_macro";
		auto name = Quoted(function.name);
		Run(string("CREATE ") + (place == "temp." ? "TEMP MACRO " + name : "MACRO " + place + name) + "(a) AS " +
		    (table ? "TABLE SELECT " + marker + " AS a" : marker));
		vector<string> roads;
		if (table) {
			roads = {"SELECT * FROM " + name + "(5)", "SELECT * FROM " + place + name + "(5)",
			         "SELECT * FROM (SELECT 1) JOIN " + name + "(5) ON true"};
		} else {
			roads = {"SELECT " + name + "(x)" + from, "SELECT x." + name + "()" + from,
			         "SELECT t.x." + name + "()" + from, "SELECT (x + 1)." + name + "()" + from,
			         "SELECT " + marker + from + " WHERE " + name + "(x) = " + marker,
			         "SELECT max(" + marker + ") FILTER (WHERE " + name + "(x) = " + marker + ")" + from};
		}
		for (auto &road : roads) {
			auto answer = con.Query(road);
			// A road the engine refuses here (a macro named like the outer aggregate of a FILTER)
			// reaches nothing; keeping such a statement here is harmless either way.
			if (answer->HasError()) {
				continue;
			}
			bool reached = !answer->HasError() && answer->RowCount() > 0 &&
			               answer->GetValue(answer->ColumnCount() - 1, 0).ToString() == "shadow-marker";
			auto reason = Check(road);
			auto claimed = reason.find("which in this session is its own") != string::npos;
			EXPECT_EQ(claimed, reached) << function.kind << " " << place << function.name << ": " << road << " -> "
			                            << reason;
			reached_by_kind[function.kind] += reached;
		}
		Run(string("DROP MACRO ") + (table ? "TABLE " : "") + place + name);
	}
	for (auto kind : {"scalar", "aggregate", "macro", "table", "table_macro", "pragma"}) {
		EXPECT_GT(reached_by_kind[kind], 0u) << kind;
	}
}

TEST_F(SessionMeaningTest, EveryNameReadAsSessionStateIsAFunctionOfTheEngine) {
	auto functions = EngineFunctions();
	for (auto name : {"current_setting", "current_database", "current_schema", "current_schemas", "current_query",
	                  "in_search_path", "txid_current", "current_transaction_id", "current_query_id",
	                  "current_connection_id", "nextval", "currval", "getvariable", "write_log"}) {
		ASSERT_TRUE(ReadsSessionState(name));
		bool listed = false;
		for (auto &function : functions) {
			listed = listed || function.name == name;
		}
		EXPECT_TRUE(listed) << name << " is no longer a function of the engine";
	}
}

TEST_F(SessionMeaningTest, RelationsOfThisSessionAndTheEngineCatalogAreKeptHere) {
	Run("CREATE TABLE orders (customer_id INTEGER)");
	Run("CREATE VIEW main.recent AS SELECT 1 AS customer_id");
	Run("CREATE TEMP VIEW scratch AS SELECT 1 AS customer_id");
	struct Case {
		string text;
		string reason;
	} cases[] = {
	    {"SELECT * FROM orders", "reads \"orders\", which in this session is its own table in \"memory.s2\""},
	    {"SELECT * FROM main.recent", "reads \"main.recent\", which in this session is its own view in \"memory.main\""},
	    {"SELECT * FROM (SELECT * FROM scratch)", "reads \"scratch\", which in this session is its own view in \"temp.main\""},
	    {"SELECT * FROM information_schema.tables", "reads \"information_schema.tables\", which describes this session's own catalog"},
	    {"SELECT * FROM nowhere", "reads \"nowhere\", which is no table or view of the server's catalog here"},
	    // A common table expression of a local relation's name may be out of reach where it stands.
	    {"SELECT (WITH orders AS (SELECT 1) SELECT 1), * FROM orders", "reads \"orders\", which in this session"},
	    {"WITH picked AS (SELECT 1 AS a) SELECT * FROM picked", ""},
	    {"SELECT * FROM range(3), generate_series(1, 2), unnest([1])", ""},
	};
	for (auto &c : cases) {
		auto reason = Check(c.text);
		if (c.reason.empty()) {
			EXPECT_EQ(reason, "") << c.text;
		} else {
			EXPECT_NE(reason.find(c.reason), string::npos) << c.text << " -> " << reason;
		}
	}
}

} // namespace duckdb
