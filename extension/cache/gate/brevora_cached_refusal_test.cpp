// Which statements brevora_cached refuses: a table of statement kinds, then a walk over every
// setting and alias the engine knows, spelled every way a statement can change it.
#include "cache/gate/brevora_cached_refusal.hpp"

#include "duckdb/main/config.hpp"
#include "duckdb/main/settings.hpp"

#include <gtest/gtest.h>

using namespace duckdb;

namespace {

const string THREADS = "thread count";
const string SESSION = "never this session";

string Refuse(const string &statement) {
	DBConfig config;
	return RefuseCachedStatement(statement, ParserOptions(), config);
}

// The text the refusal's kind shows, or empty when the statement may run.
string Kind(const string &message) {
	if (message.find(THREADS) != string::npos) {
		return THREADS;
	}
	if (message.find(SESSION) != string::npos) {
		return SESSION;
	}
	return message;
}

TEST(BrevoraCachedRefusal, StatementKinds) {
	struct Case {
		string statement;
		string kind;
		string named; // what the message calls the statement
	} cases[] = {
	    {"SET threads = 3", THREADS, "SET threads"},
	    {"set Threads to 3", THREADS, "SET Threads"},
	    {"SET GLOBAL threads = 3", THREADS, "SET GLOBAL threads"},
	    {"SET SESSION threads = 3", THREADS, "SET SESSION threads"},
	    {"RESET threads", THREADS, "RESET threads"},
	    {"RESET GLOBAL worker_threads", THREADS, "RESET GLOBAL worker_threads"},
	    {"PRAGMA threads = 3", THREADS, "PRAGMA threads"},
	    {"PRAGMA threads", THREADS, "PRAGMA threads"},
	    {"SET worker_threads = 2", THREADS, "SET worker_threads"},
	    {"SET external_threads = 1", THREADS, "SET external_threads"},
	    {"-- comment first\n/* and this */ SET threads = 3", THREADS, "SET threads"},
	    {"SELECT 1; SET threads = 3", THREADS, "SET threads"},
	    {"SET search_path = 'memory.main'", SESSION, "SET search_path"},
	    {"RESET search_path", SESSION, "RESET search_path"},
	    {"SET SESSION default_order = 'desc'", SESSION, "SET SESSION default_order"},
	    {"SET VARIABLE x = 1", SESSION, "SET VARIABLE x"},
	    {"RESET VARIABLE x", SESSION, "RESET VARIABLE x"},
	    {"USE memory", SESSION, "USE"},
	    {"PRAGMA search_path = 'memory.main'", SESSION, "PRAGMA search_path"},
	    {"PRAGMA default_order = 'desc'", "", ""}, // database-wide unless SESSION is said
	    {"BEGIN", SESSION, "BEGIN"},
	    {"BEGIN TRANSACTION", SESSION, "BEGIN"},
	    {"COMMIT", SESSION, "COMMIT"},
	    {"ROLLBACK", SESSION, "ROLLBACK"},
	    {"PREPARE p AS SELECT 1", SESSION, "PREPARE"},
	    {"EXECUTE p", SESSION, "EXECUTE"},
	    {"DEALLOCATE p", SESSION, "DEALLOCATE"},
	    {"SET GLOBAL default_order = 'desc'", "", ""},
	    {"SET memory_limit = '1GB'", "", ""},
	    {"RESET memory_limit", "", ""},
	    {"SET some_unknown_setting = 1", "", ""},
	    {"SELECT 1", "", ""},
	    {"SELECT 'SET threads = 3' AS t", "", ""},
	    {"PRAGMA table_info('x')", "", ""},
	    {"DROP TABLE x", "", ""},
	    {"INSERT INTO t VALUES (1)", "", ""},
	    {"SELEC nonsense (", "", ""},
	};
	for (auto &c : cases) {
		auto message = Refuse(c.statement);
		EXPECT_EQ(Kind(message), c.kind) << c.statement;
		if (!c.kind.empty()) {
			EXPECT_EQ(message.rfind("brevora_cached: " + c.named + " ", 0), 0u) << c.statement << "\n" << message;
			EXPECT_NE(message.find("run it directly"), string::npos) << message;
		}
	}
}

// Every name of a setting the engine knows, the aliases included: a name of the thread settings is
// refused however it is changed; any other is refused only where it lands in the session, and SET
// GLOBAL of it always runs.
TEST(BrevoraCachedRefusal, EverySettingOfTheEngine) {
	vector<std::pair<string, optional_ptr<const ConfigurationOption>>> names;
	for (idx_t i = 0; i < DBConfig::GetOptionCount(); i++) {
		auto option = DBConfig::GetOptionByIndex(i);
		names.emplace_back(option->name, option);
	}
	for (idx_t i = 0; i < DBConfig::GetAliasCount(); i++) {
		auto alias = DBConfig::GetAliasByIndex(i);
		names.emplace_back(alias->alias, DBConfig::GetOptionByIndex(alias->option_index));
	}
	idx_t thread_names = 0;
	for (auto &entry : names) {
		auto &name = entry.first;
		auto &option = *entry.second;
		string canonical = option.name;
		bool threads = canonical == ThreadsSetting::Name || canonical == ExternalThreadsSetting::Name;
		thread_names += threads;
		bool session = option.set_local || (!option.set_global && option.default_scope != SetScope::GLOBAL);
		auto unqualified = threads ? THREADS : session ? SESSION : "";
		auto quoted = KeywordHelper::WriteOptionallyQuoted(name);
		EXPECT_EQ(Kind(Refuse("SET " + quoted + " = 1")), unqualified) << name;
		EXPECT_EQ(Kind(Refuse("RESET " + quoted)), unqualified) << name;
		EXPECT_EQ(Kind(Refuse("PRAGMA " + quoted + " = 1")), unqualified) << name;
		EXPECT_EQ(Kind(Refuse("SET GLOBAL " + quoted + " = 1")), threads ? THREADS : "") << name;
		EXPECT_EQ(Kind(Refuse("SET SESSION " + quoted + " = 1")), threads ? THREADS : SESSION) << name;
	}
	EXPECT_GE(thread_names, 3u) << "threads, worker_threads and external_threads";
}

} // namespace
