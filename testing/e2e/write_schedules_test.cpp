// Two sessions writing one table at once. The server holds the first session's statement at one
// of its requests while the second session's statement runs from start to end, then lets it go
// on. The server's tables afterwards must be what running the two one after the other gives, in
// either order, or, when a session was refused, what the other alone gives. The outcomes to
// compare with come from running the statements one after the other on servers of their own.
#include "insert_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace brevora_test;
using namespace brevora_scan_test;
using namespace brevora_insert_test;

namespace {

// Adds a column, so that a replaced table tells apart from the old one by its columns alone.
const char *const REPLACE = "CREATE OR REPLACE TABLE b.main.t AS SELECT *, 1 AS r FROM b.main.t;";
const char *const INSERT = "INSERT INTO b.main.t (id, name, x) VALUES (9, 'new', 9.5);";

struct Pair {
	const char *name;
	const char *first;
	const char *second;
	//! The requests of the first statement the server holds it at.
	std::vector<std::string> holds;
	//! What a refused first statement says the second did to its table ("another statement dropped …").
	const char *refusal;
};

//! The tables of lake.main as "name=rows|columns", sorted by name.
std::string ServerTables(brevora_fake::FakeServer &server) {
	std::map<std::string, std::string> tables;
	auto state = server.State();
	for (auto &catalog : state["catalogs"]) {
		for (auto &schema : catalog["schemas"]) {
			if (catalog["name"] != "lake" || schema["name"] != "main") {
				continue;
			}
			for (auto &table : schema["tables"]) {
				std::string columns;
				for (auto &column : table["columns"]) {
					columns += (columns.empty() ? "" : ",") + column.get<std::string>();
				}
				tables[table["name"].get<std::string>()] =
				    std::to_string(table["row_count"].get<int64_t>()) + "|" + columns;
			}
		}
	}
	std::string text;
	for (auto &table : tables) {
		text += table.first + "=" + table.second + " ";
	}
	return text;
}

std::unique_ptr<brevora_fake::FakeServer> StartServer() {
	auto server = std::make_unique<brevora_fake::FakeServer>(LakeOptions());
	server->RunSql("lake", "INSERT INTO t SELECT i, 'n' || i, i / 2 FROM range(1, 6) r(i)");
	return server;
}

//! The tables after running `statements` one after the other on a server of their own.
std::string SerialOutcome(const std::vector<const char *> &statements) {
	auto server = StartServer();
	for (auto statement : statements) {
		RunSql(Prelude(*server) + statement + "\n");
	}
	return ServerTables(*server);
}

brevora_fake::FaultSpec Hold(brevora_fake::FakeServer &server, const std::string &request) {
	brevora_fake::FaultSpec hold;
	hold.hold = true;
	if (request == "create") {
		hold.method = "POST";
		hold.path = "/federation/catalogs/" + std::to_string(server.CatalogId("lake")) + "/schemas/" +
		            std::to_string(server.SchemaId("lake", "main")) + "/tables";
	} else if (request == "upload") {
		hold.method = "PUT";
		hold.path = "/storage/";
		hold.prefix = true;
	} else {
		hold.method = "POST";
		hold.path = request == "staging" ? "/files/staging" : "/commit";
		hold.suffix = true;
	}
	return hold;
}

//! One schedule; what is wrong with its outcome, or empty.
std::string RunSchedule(const Pair &pair, const std::string &request, const std::string &both_orders_a,
                        const std::string &both_orders_b, const std::string &second_alone,
                        const std::string &first_alone) {
	auto server = StartServer();
	auto prelude = Prelude(*server);
	server->AddFault(Hold(*server, request));
	ProcessResult first;
	std::thread session([&] { first = RunSql(prelude + pair.first + "\n"); });
	auto held = server->AwaitHeld(60000);
	auto second = RunSql(prelude + pair.second + "\n");
	server->ReleaseHolds();
	session.join();
	if (held == 0) {
		return "the first statement never reached the hold: " + first.err;
	}
	for (auto result : {&first, &second}) {
		if (Contains(result->out + result->err, server->Token())) {
			return "the token leaked";
		}
	}
	auto after = ServerTables(*server);
	bool first_ok = first.exit_code == 0, second_ok = second.exit_code == 0;
	std::string said = " [first: " + (first_ok ? std::string("ok") : first.err) +
	                   "; second: " + (second_ok ? std::string("ok") : second.err) + "]";
	if (first_ok && second_ok) {
		return after == both_orders_a || after == both_orders_b
		           ? ""
		           : "both succeeded, but the server holds " + after + "; one after the other gives " +
		                 both_orders_a + "or " + both_orders_b + said;
	}
	if (!first_ok && second_ok) {
		if (!Contains(first.err, std::string("another statement ") + pair.refusal)) {
			return std::string("the first was refused without saying that another statement ") + pair.refusal +
			       " the table" + said;
		}
		return after == second_alone ? "" : "the first was refused, but the server holds " + after + said;
	}
	if (first_ok && !second_ok) {
		return after == first_alone ? "" : "the second was refused, but the server holds " + after + said;
	}
	return "both failed" + said;
}

TEST(WriteSchedules, TwoSessionsEndAsIfTheyRanOneAfterTheOther) {
	const std::vector<std::string> replace_holds = {"create", "staging", "upload", "commit"};
	const std::vector<Pair> pairs = {
	    {"replace against rename", REPLACE, "ALTER TABLE b.main.t RENAME TO t_backup;", replace_holds, "changed"},
	    {"replace against insert", REPLACE, INSERT, replace_holds, "changed"},
	    {"replace against drop", REPLACE, "DROP TABLE b.main.t;", replace_holds, "dropped"},
	    {"replace against drop if exists", REPLACE, "DROP TABLE IF EXISTS b.main.t;", replace_holds, "dropped"},
	    {"replace against replace", REPLACE, "CREATE OR REPLACE TABLE b.main.t AS SELECT 42 AS id;", replace_holds,
	     "replaced"},
	    {"insert against rename", INSERT, "ALTER TABLE b.main.t RENAME TO t_backup;", {"staging", "upload", "commit"},
	     ""},
	};
	const int ROUNDS = 2;
	struct Case {
		const Pair *pair;
		std::string request;
		std::string problem;
	};
	std::vector<Case> cases;
	for (auto &pair : pairs) {
		for (auto &request : pair.holds) {
			for (int round = 0; round < ROUNDS; round++) {
				cases.push_back({&pair, request, ""});
			}
		}
	}
	// The serial outcomes of each pair, made once, by the first case of the pair that needs them.
	std::mutex outcomes_lock;
	std::map<const Pair *, std::vector<std::string>> outcomes;
	auto outcomes_of = [&](const Pair &pair) {
		{
			std::lock_guard<std::mutex> guard(outcomes_lock);
			auto known = outcomes.find(&pair);
			if (known != outcomes.end()) {
				return known->second;
			}
		}
		std::vector<std::string> made = {SerialOutcome({pair.first, pair.second}),
		                                 SerialOutcome({pair.second, pair.first}), SerialOutcome({pair.second}),
		                                 SerialOutcome({pair.first})};
		std::lock_guard<std::mutex> guard(outcomes_lock);
		outcomes[&pair] = made;
		return made;
	};
	// Each case has servers of its own, so they run side by side.
	std::atomic<size_t> next {0};
	std::vector<std::thread> workers;
	for (int worker = 0; worker < 4; worker++) {
		workers.emplace_back([&] {
			for (size_t i = next++; i < cases.size(); i = next++) {
				auto &c = cases[i];
				try {
					auto serial = outcomes_of(*c.pair);
					c.problem = RunSchedule(*c.pair, c.request, serial[0], serial[1], serial[2], serial[3]);
				} catch (std::exception &error) {
					c.problem = std::string("the case raised: ") + error.what();
				}
			}
		});
	}
	for (auto &worker : workers) {
		worker.join();
	}
	for (auto &c : cases) {
		EXPECT_EQ(c.problem, "") << c.pair->name << ", the first held at its " << c.request;
	}
}

} // namespace
