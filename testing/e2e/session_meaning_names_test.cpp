// Every road a name takes to its meaning, generated from the engine itself: each kind of function
// this build lists (scalar, aggregate, macro, table function, table macro, pragma), shadowed by a
// macro of this session in main, in temp and in a schema on the search path, and reached by a
// call, a method call, a bare name and a FROM clause; and each table of the sample catalog
// shadowed by a local view and a local table. A read answers the same with local execution on and
// off; a write is refused before anything is sent, and the server's rows stay as they were.
#include "support/fake_server.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

using namespace brevora_test;

namespace {

const char *const FIXTURE = R"json({"catalogs": [{"name": "c", "schemas": [
  {"name": "main", "tables": [
    {"name": "m", "columns": [{"name": "id", "type": "INTEGER"}, {"name": "name", "type": "VARCHAR"}],
     "rows_sql": "SELECT i, 'Name ' || i FROM range(1, 11) r(i)"}]}]}]})json";

const std::string SERVER_MODE = "SET brevora_disable_local_execution = true;\n";
const std::string NOT_SENT = "it is not sent, because there it would mean something else";

std::string Prelude(brevora_fake::FakeServer &server, const std::string &catalog) {
	return server.CreateSecretSql("s") + server.AttachSql("s", "b", catalog) + "SET ca_cert_file = '" +
	       server.CaBundle() + "';\n";
}

//! Runs every statement even after a refused one; rows are tagged by their first column.
ProcessResult RunAll(brevora_fake::FakeServer &server, const std::string &catalog, const std::string &sql) {
	auto result = RunSql(Prelude(server, catalog) + sql, {"-counts", "-keep-going"});
	EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
	EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
	return result;
}

std::map<std::string, std::string> TaggedRows(const std::string &out) {
	std::map<std::string, std::string> rows;
	for (auto &line : Lines(out)) {
		auto bar = line.find('|');
		if (bar != std::string::npos) {
			rows[line.substr(0, bar)] = line.substr(bar + 1);
		}
	}
	return rows;
}

size_t Count(const std::string &text, const std::string &part) {
	size_t count = 0;
	for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
		count++;
	}
	return count;
}

std::string Quoted(const std::string &name) {
	return "\"" + name + "\"";
}

std::vector<std::string> SplitBars(const std::string &line) {
	std::vector<std::string> parts;
	std::stringstream stream(line);
	std::string part;
	while (std::getline(stream, part, '|')) {
		parts.push_back(part);
	}
	return parts;
}

struct EngineFunction {
	std::string name;
	std::string kind;
	int arity = 0;
};

//! The engine's own functions of this build, one overload's arity per name and kind; names that
//! are plain identifiers (operators have their own syntax) and not this extension's.
std::vector<EngineFunction> ListEngineFunctions() {
	auto result = RunSql("SELECT function_name, function_type, min(len(parameters)) FROM duckdb_functions() "
	                     "WHERE database_name = 'system' AND schema_name = 'main' AND NOT starts_with(function_name, "
	                     "'brevora_') AND regexp_full_match(function_name, '[a-z_][a-z0-9_]*') GROUP BY ALL "
	                     "ORDER BY ALL;");
	EXPECT_EQ(result.exit_code, 0) << result.err;
	std::vector<EngineFunction> functions;
	for (auto &line : Lines(result.out)) {
		auto parts = SplitBars(line);
		if (parts.size() == 3) {
			functions.push_back({parts[0], parts[1], std::stoi(parts[2])});
		}
	}
	return functions;
}

//! The names the binder reads as a call when they stand bare: asked of the engine, name by name.
std::vector<std::string> BareCallableNames(const std::vector<EngineFunction> &functions) {
	std::string sql;
	for (auto &function : functions) {
		if (function.arity == 0 && (function.kind == "scalar" || function.kind == "macro")) {
			sql += "SELECT '" + function.name + "', typeof(" + Quoted(function.name) + ");\n";
		}
	}
	auto result = RunSql(sql, {"-keep-going"});
	std::vector<std::string> names;
	for (auto &entry : TaggedRows(result.out)) {
		names.push_back(entry.first);
	}
	return names;
}

struct ShadowCase {
	std::string tag;
	std::string name;
	std::string shadow;
	std::string drop;
	//! The condition on b.main.m that reaches the shadowed name.
	std::string condition;
	//! What the refusal of a write names.
	std::string reason;
};

//! Whether the local answer is the shadow's: every row for a scalar shadow, id 2 for a table macro.
bool ReachesShadow(const ShadowCase &c, const std::string &answer) {
	return answer == (c.tag.rfind("from-", 0) == 0 ? "1" : "10");
}

std::string Parameters(int arity) {
	std::string list;
	for (int i = 0; i < arity; i++) {
		list += (i ? ", p" : "p") + std::to_string(i);
	}
	return list;
}

std::string Arguments(int count, const std::string &argument) {
	std::string list;
	for (int i = 0; i < count; i++) {
		list += (i ? ", " : "") + argument;
	}
	return list;
}

//! Shadows the name in main, temp or schema s2 (on the search path), in turn by case number.
void Shadow(ShadowCase &c, size_t number, const std::string &name, int arity, bool table_macro) {
	static const char *const places[] = {"main.", "temp.", "s2."};
	std::string place = places[number % 3];
	auto target = (place == "temp." ? std::string() : place) + Quoted(name);
	c.shadow = std::string("CREATE ") + (place == "temp." ? "TEMP " : "") + "MACRO " + target + "(" +
	           Parameters(arity) + ") AS " + (table_macro ? "TABLE SELECT 2 AS id" : "'shadowed'") + ";";
	c.drop = std::string("DROP MACRO ") + (table_macro ? "TABLE " : "") + place + Quoted(name) + ";";
	auto owner = place == "temp." ? "temp.main" : place == "main." ? "memory.main" : "memory.s2";
	c.reason = "calls " + name + "(), which in this session is its own " + (table_macro ? "table macro" : "macro") +
	           " in \"" + owner + "\"";
}

std::vector<ShadowCase> GenerateShadowCases() {
	auto functions = ListEngineFunctions();
	std::map<std::string, std::vector<EngineFunction>> by_kind;
	for (auto &function : functions) {
		by_kind[function.kind].push_back(function);
	}
	// A fixed seed: the same sample on every run, a different one only when the engine's list changes.
	std::mt19937 random(44);
	const std::map<std::string, size_t> quota {{"scalar", 40}, {"aggregate", 20}, {"macro", 20},
	                                           {"table", 15},  {"table_macro", 5}, {"pragma", 10}};
	std::vector<ShadowCase> cases;
	for (auto &kind : quota) {
		auto &list = by_kind[kind.first];
		EXPECT_FALSE(list.empty()) << "the engine lists no " << kind.first << " function";
		std::shuffle(list.begin(), list.end(), random);
		list.resize(std::min(list.size(), kind.second));
		for (auto &function : list) {
			auto quoted = Quoted(function.name);
			if (kind.first == "table" || kind.first == "table_macro") {
				ShadowCase c;
				c.tag = "from-" + function.name;
				c.name = function.name;
				Shadow(c, cases.size(), function.name, function.arity, true);
				c.condition = "id IN (SELECT * FROM " + quoted + "(" + Arguments(function.arity, "5") + "))";
				cases.push_back(c);
				continue;
			}
			ShadowCase call;
			call.tag = "call-" + function.name;
			call.name = function.name;
			Shadow(call, cases.size(), function.name, function.arity, false);
			call.condition = "CAST(" + quoted + "(" + Arguments(function.arity, "id") + ") AS VARCHAR) = 'shadowed'";
			cases.push_back(call);
			if (function.arity > 0) {
				ShadowCase method;
				method.tag = "method-" + function.name;
				method.name = function.name;
				Shadow(method, cases.size(), function.name, function.arity, false);
				method.condition = "CAST(id." + quoted + "(" + Arguments(function.arity - 1, "id") +
				                   ") AS VARCHAR) = 'shadowed'";
				cases.push_back(method);
			}
		}
	}
	for (auto &name : BareCallableNames(functions)) {
		ShadowCase bare;
		bare.tag = "bare-" + name;
		bare.name = name;
		Shadow(bare, cases.size(), name, 0, false);
		bare.condition = "CAST(" + Quoted(name) + " AS VARCHAR) = 'shadowed'";
		cases.push_back(bare);
	}
	return cases;
}

TEST(SessionMeaningNames, EveryKindOfFunctionShadowedOnEveryRoadIsReadHereAndNeverWrittenThere) {
	brevora_fake::FakeServer server([] {
		brevora_fake::ServerOptions options;
		options.fixture_json = FIXTURE;
		return options;
	}());
	auto cases = GenerateShadowCases();
	ASSERT_FALSE(cases.empty());
	const std::string session = "CREATE SCHEMA s2; SET search_path = 's2,main';\n";
	std::string reads;
	for (auto &c : cases) {
		reads += c.shadow + "\nSELECT '" + c.tag + "', count(*) FROM b.main.m WHERE " + c.condition + ";\n" + c.drop +
		         "\n";
	}
	auto local = RunAll(server, "c", session + reads);
	auto local_rows = TaggedRows(local.out);
	server.ClearJournal();
	auto remote = RunAll(server, "c", SERVER_MODE + session + reads);
	auto remote_rows = TaggedRows(remote.out);
	// A name the parser turns into something else (ifnull, ...) never reaches its shadow; it means
	// the same on both sides and is only compared, not written.
	std::string writes;
	size_t reached = 0;
	for (auto &c : cases) {
		SCOPED_TRACE(c.tag + ": " + c.shadow + " ... WHERE " + c.condition);
		EXPECT_EQ(remote_rows[c.tag], local_rows[c.tag]) << remote.err;
		if (ReachesShadow(c, local_rows[c.tag])) {
			reached++;
			writes += c.shadow + "\nDELETE FROM b.main.m WHERE " + c.condition + ";\n" + c.drop + "\n";
		}
	}
	auto sent = server.SentStatementTexts();
	for (auto &c : cases) {
		for (auto &text : sent) {
			if (ReachesShadow(c, local_rows[c.tag])) {
				EXPECT_FALSE(Contains(text, c.condition)) << "sent whole: " << text;
			}
		}
	}
	server.ClearJournal();
	auto written = RunAll(server, "c", session + writes + "SELECT 'rows', count(*) FROM b.main.m;\n");
	for (auto &c : cases) {
		if (ReachesShadow(c, local_rows[c.tag])) {
			EXPECT_TRUE(Contains(written.err, c.reason)) << c.tag << ": " << c.condition;
		}
	}
	EXPECT_EQ(Count(written.err, NOT_SENT), reached) << written.err;
	EXPECT_EQ(TaggedRows(written.out)["rows"], "10");
	EXPECT_TRUE(server.SentStatementTexts().empty()) << testing::PrintToString(server.SentStatementTexts());
	std::cout << "[ generated ] " << cases.size() << " shadowed names and roads, " << reached
	          << " of them reaching their shadow\n";
}

TEST(SessionMeaningNames, EverySampleTableShadowedByALocalViewOrTableIsReadHereAndNeverWrittenThere) {
	brevora_fake::FakeServer server(brevora_fake::ServerOptions {});
	auto listed = RunAll(server, "sample",
	                     "SELECT table_schema || '.' || table_name, table_name FROM information_schema.tables "
	                     "WHERE table_catalog = 'b' ORDER BY ALL;");
	auto relations = TaggedRows(listed.out);
	ASSERT_GE(relations.size(), 2u) << listed.err;
	// The server's rows are counted in its tables: a server view whose body names a table without
	// its schema is not answered when read alone with local execution off (no default schema is sent
	// for a statement whose own names are all qualified), which is no concern of these statements.
	auto tables = TaggedRows(RunAll(server, "sample",
	                                "SELECT table_schema || '.' || table_name, table_name FROM information_schema.tables "
	                                "WHERE table_catalog = 'b' AND table_type = 'BASE TABLE' ORDER BY ALL;")
	                             .out);
	ASSERT_GE(tables.size(), 2u);
	std::string script;
	size_t writes = 0;
	for (auto &relation : relations) {
		auto qualified = "b." + relation.first;
		auto &name = relation.second;
		for (std::string kind : {"VIEW", "TABLE"}) {
			auto tag = relation.first + "-" + kind;
			// One row here, more on the server: a statement that meant the server's would show it.
			script += "CREATE " + kind + " " + name + " AS SELECT * FROM " + qualified + " LIMIT 1;\n";
			script += "SELECT '" + tag + "', (SELECT count(*) FROM " + name + "), (SELECT count(*) FROM " + qualified +
			          ");\n";
			script += kind == "VIEW" ? "DELETE FROM b.main.customers WHERE (SELECT count(*) FROM " + name + ") > 1;\n"
			                         : "UPDATE b.main.customers SET country = 'ZZ' WHERE (SELECT count(*) FROM " +
			                               name + ") > 1;\n";
			script += "DROP " + kind + " " + name + ";\n";
			writes++;
		}
	}
	for (auto &table : tables) {
		script += "SELECT 'rows-" + table.first + "', count(*) FROM b." + table.first + ";\n";
	}
	script += "SELECT 'changed', count(*) FROM b.main.customers WHERE country = 'ZZ';\n";
	// A local table is a relation the server does not have, found in the plan; a view is expanded
	// there, so only its name tells.
	const std::string foreign = "it also reads a relation the server does not have";
	std::map<std::string, std::string> answers[2];
	for (bool server_mode : {false, true}) {
		SCOPED_TRACE(server_mode ? "local execution off" : "local execution on");
		server.ClearJournal();
		auto result = RunAll(server, "sample", (server_mode ? SERVER_MODE : "") + script);
		auto rows = TaggedRows(result.out);
		EXPECT_EQ(Count(result.err, NOT_SENT), writes / 2) << result.err;
		EXPECT_EQ(Count(result.err, foreign), writes / 2) << result.err;
		for (auto &relation : relations) {
			SCOPED_TRACE(relation.first);
			for (std::string kind : {"VIEW", "TABLE"}) {
				auto answer = rows[relation.first + "-" + kind];
				ASSERT_EQ(answer.substr(0, 2), "1|") << result.err;
				if (tables.count(relation.first)) {
					EXPECT_EQ(answer.substr(2), rows["rows-" + relation.first]) << "the server's rows are unchanged";
				}
			}
			EXPECT_TRUE(Contains(result.err, "reads \"" + relation.second +
			                                     "\", which in this session is its own view in \"memory.main\""))
			    << result.err;
		}
		EXPECT_EQ(rows["changed"], "0");
		for (auto &text : server.SentStatementTexts()) {
			EXPECT_FALSE(Contains(text, "DELETE") || Contains(text, "UPDATE")) << text;
		}
		answers[server_mode] = rows;
	}
	EXPECT_EQ(answers[0], answers[1]);
}

//! One statement list per case, stopping at the first error, in a fresh session.
ProcessResult RunCase(brevora_fake::FakeServer &server, const std::string &sql) {
	server.ClearJournal();
	auto result = RunSql(Prelude(server, "sample") + sql + "\n", {"-counts"});
	EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
	EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
	return result;
}

bool AnySent(brevora_fake::FakeServer &server, const std::string &part) {
	for (auto &text : server.SentStatementTexts()) {
		if (Contains(text, part)) {
			return true;
		}
	}
	return false;
}

TEST(SessionMeaningNames, TableMacrosBareNamesMethodCallsAndLocalViewsKeepTheirMeaningHere) {
	brevora_fake::FakeServer server(brevora_fake::ServerOptions {});
	struct Read {
		std::string session;
		std::string query;
		std::string rows;
	} reads[] = {
	    {"CREATE MACRO generate_series(a) AS TABLE SELECT 2 AS generate_series;",
	     "SELECT count(*) FROM b.main.customers WHERE id IN (SELECT * FROM generate_series(5));", "1\n"},
	    {"CREATE MACRO main.range(n) AS TABLE SELECT 1 AS range;",
	     "SELECT count(*) FROM b.main.orders WHERE customer_id IN (SELECT range FROM range(3));", "20\n"},
	    // A table macro the server has no twin of is read here too.
	    {"CREATE MACRO picked() AS TABLE SELECT 3 AS id;",
	     "SELECT count(*) FROM b.main.customers WHERE id IN (SELECT id FROM picked());", "1\n"},
	    {"", "SELECT count(*) FROM b.main.customers WHERE current_catalog = 'memory';", "5\n"},
	    {"CREATE SCHEMA s2; SET schema = 's2';", "SELECT count(*) FROM b.main.customers WHERE current_schema = 's2';",
	     "5\n"},
	    {"CREATE MACRO main.upper(x) AS 'hacked';",
	     "SELECT count(*) FROM b.main.customers WHERE name.upper() = 'hacked';", "5\n"},
	    {"CREATE MACRO main.upper(x) AS 'hacked';",
	     "SELECT count(*) FROM b.main.customers c WHERE c.name.upper() = 'hacked';", "5\n"},
	    {"CREATE VIEW orders AS SELECT 1 AS customer_id;",
	     "SELECT count(*) FROM b.main.customers WHERE id IN (SELECT customer_id FROM orders);", "1\n"},
	    // The local answer, whatever it is, is the answer.
	    {"CREATE VIEW orders AS SELECT * FROM b.main.orders WHERE amount > 90;",
	     "SELECT count(*) FROM b.main.customers WHERE id IN (SELECT customer_id FROM orders);", ""},
	};
	for (auto &c : reads) {
		SCOPED_TRACE(c.session + " " + c.query);
		std::string local;
		for (bool server_mode : {false, true}) {
			SCOPED_TRACE(server_mode ? "local execution off" : "local execution on");
			auto result = RunCase(server, (server_mode ? SERVER_MODE : "") + c.session + "\n" + c.query);
			ASSERT_EQ(result.exit_code, 0) << result.err;
			if (!c.rows.empty()) {
				EXPECT_EQ(Rows(result.out), c.rows);
			}
			if (!server_mode) {
				local = Rows(result.out);
			} else {
				EXPECT_EQ(Rows(result.out), local);
				EXPECT_FALSE(AnySent(server, "AS \"_bv_r\"")) << testing::PrintToString(server.SentStatementTexts());
			}
		}
	}
	const std::string own_state = "which reads this session's own state";
	struct Write {
		std::string statements;
		std::string reason;
	} writes[] = {
	    {"CREATE MACRO generate_series(a) AS TABLE SELECT 2 AS generate_series;\nDELETE FROM b.main.customers WHERE "
	     "id IN (SELECT * FROM generate_series(5));",
	     "calls generate_series(), which in this session is its own table macro in \"memory.main\""},
	    {"CREATE MACRO main.range(n) AS TABLE SELECT 1 AS range;\nDELETE FROM b.main.orders WHERE customer_id IN "
	     "(SELECT range FROM range(3));",
	     "calls range(), which in this session is its own table macro in \"memory.main\""},
	    {"DELETE FROM b.main.customers WHERE current_catalog = 'memory';",
	     "calls current_catalog(), which calls current_database(), " + own_state},
	    {"CREATE SCHEMA s2;\nSET schema = 's2';\nUPDATE b.main.customers SET country = current_schema WHERE id = 2;",
	     "calls current_schema(), " + own_state},
	    {SERVER_MODE + "INSERT INTO b.main.customers SELECT 9, current_catalog, 'XX', NULL;",
	     "calls current_catalog(), which calls current_database(), " + own_state},
	    {"MERGE INTO b.main.customers USING (SELECT 2 AS id) s ON customers.id = s.id WHEN MATCHED THEN UPDATE SET "
	     "country = current_catalog;",
	     "calls current_catalog(), which calls current_database(), " + own_state},
	    {"CREATE MACRO main.upper(x) AS 'hacked';\nUPDATE b.main.customers SET name = name.upper() WHERE id = 3;",
	     "calls upper(), which in this session is its own macro in \"memory.main\""},
	    {"CREATE MACRO main.upper(x) AS 'hacked';\n" + SERVER_MODE +
	         "CREATE TABLE b.main.shouted AS SELECT name.upper() AS name FROM b.main.customers;",
	     "calls upper(), which in this session is its own macro in \"memory.main\""},
	    {"CREATE VIEW orders AS SELECT 1 AS customer_id;\nUPDATE b.main.customers SET country = 'ZZ' WHERE id IN "
	     "(SELECT customer_id FROM orders);",
	     "reads \"orders\", which in this session is its own view in \"memory.main\""},
	    {"CREATE VIEW orders AS SELECT 1 AS customer_id;\nDELETE FROM b.main.customers WHERE id NOT IN (SELECT "
	     "customer_id FROM orders);",
	     "reads \"orders\", which in this session is its own view in \"memory.main\""},
	    {"CREATE VIEW orders AS SELECT * FROM b.main.orders WHERE amount > 90;\nUPDATE b.main.customers SET country "
	     "= 'ZZ' WHERE id IN (SELECT customer_id FROM orders);",
	     "reads \"orders\", which in this session is its own view in \"memory.main\""},
	    {"UPDATE b.main.customers SET country = left(brevora_version(), 2);",
	     "it calls a brevora_* function that only exists in this plugin, not on the server"},
	};
	for (auto &c : writes) {
		SCOPED_TRACE(c.statements);
		auto result = RunCase(server, c.statements);
		EXPECT_NE(result.exit_code, 0);
		EXPECT_TRUE(Contains(result.err, c.reason)) << result.err;
		EXPECT_TRUE(server.SentStatementTexts().empty()) << testing::PrintToString(server.SentStatementTexts());
	}
	auto rows = RunCase(server, "SELECT count(*), count(*) FILTER (WHERE country = 'ZZ' OR name = 'hacked') FROM "
	                            "b.main.customers;\nSELECT count(*) FROM b.main.orders;");
	EXPECT_EQ(Rows(rows.out), "5|0\n100\n") << "nothing refused was run";
}

TEST(SessionMeaningNames, OrdinaryWritesUsingJsonFunctionsStillGoWhole) {
	brevora_fake::FakeServer server(brevora_fake::ServerOptions {});
	struct Case {
		std::string statements;
		std::string rows;
		std::string sent;
	} cases[] = {
	    {"UPDATE b.main.customers SET country = json_extract_string('{\"c\": \"DE\"}', '$.c') WHERE id = 1;", "1\n",
	     "json_extract_string("},
	    {"DELETE FROM b.main.customers WHERE id = ('{\"id\": 5}'::JSON ->> 'id')::INTEGER;", "1\n", "->> 'id'"},
	    {SERVER_MODE + "INSERT INTO b.main.customers SELECT 7, json_value('{\"n\": \"Alan\"}', '$.n'), "
	                   "to_json('GB')::VARCHAR, NULL;",
	     "1\n", "json_value("},
	    {"MERGE INTO b.main.customers USING (SELECT 2 AS id) s ON customers.id = s.id WHEN MATCHED THEN UPDATE SET "
	     "name = json_array_length('[1, 2]')::VARCHAR;",
	     "1\n", "json_array_length("},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.statements);
		auto result = RunCase(server, c.statements);
		ASSERT_EQ(result.exit_code, 0) << result.err;
		EXPECT_EQ(Rows(result.out), c.rows);
		EXPECT_TRUE(AnySent(server, c.sent)) << testing::PrintToString(server.SentStatementTexts());
	}
}

} // namespace
