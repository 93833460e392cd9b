// Every server request of the statements that change a schema's tables, under every way its
// answer can go wrong: an error status, an answer cut after the server acted, an answer that
// comes after the client stopped waiting (the server acts then), and an interrupt while the
// client waits. Afterwards the server's own tables must show that no rows were lost, that every
// table left over is named in the message, and that the message is true: success when the work
// was done, and a bare "Interrupted!" only when nothing was changed.
#include "brevora_extension.hpp"
#include "client/brevora_server_errors.hpp"

#include "duckdb.hpp"
#include "duckdb/main/extension/extension_loader.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace duckdb;

namespace {

const char *const FIXTURE = R"json({"catalogs":[{"name":"lake","storage":{"kind":"s3","presigning":true},
  "schemas":[{"name":"main","tables":[
    {"name":"t","columns":[{"name":"id","type":"BIGINT"},{"name":"x","type":"DOUBLE"}],
     "rows_sql":"SELECT i, i / 2.0 FROM range(1, 3) r(i)"}]}]}]})json";

const int64_t TIME_LIMIT_MS = 1500;
const int64_t LATE_MS = 3000;
const int64_t INTERRUPT_DELAY_MS = 500;

enum class Fault { ERROR_STATUS, CUT, LATE, INTERRUPT };

const char *FaultName(Fault fault) {
	switch (fault) {
	case Fault::ERROR_STATUS:
		return "error status";
	case Fault::CUT:
		return "applied, answer cut";
	case Fault::LATE:
		return "applied after the client stopped waiting";
	default:
		return "interrupt while waiting";
	}
}

//! Which request of a statement: its method, a path under the schema's tables ("" is the tables
//! path itself, "/" a prefix of every table's path, "t" the table t), and how many earlier
//! requests of that kind pass untouched.
struct Request {
	const char *name;
	const char *method;
	const char *under;
	int skip;
};

const Request CREATE {"create", "POST", "", 0};
const Request STAGING {"staging", "POST", "/", 0};
const Request UPLOAD {"upload", "PUT", "storage", 0};
const Request COMMIT {"commit", "POST", "/", 1};
const Request DROP_T {"drop", "DELETE", "t", 0};
const Request ALTER {"alter", "PATCH", "/", 0};

//! A table as the server holds it: its rows and its column names.
using Tables = std::map<std::string, std::string>;

struct Statement {
	const char *sql;
	std::vector<Request> requests;
	//! What the server holds once the statement did all of its work.
	Tables intended;
	//! The requests whose cut answer a later look settles: the statement must then succeed. For
	//! every other case any true outcome passes.
	std::vector<const char *> succeeds_when_cut;
};

const Tables BEFORE {{"t", "2|id,x"}};

std::string TablesPath(brevora_fake::FakeServer &server) {
	return "/federation/catalogs/" + std::to_string(server.CatalogId("lake")) + "/schemas/" +
	       std::to_string(server.SchemaId("lake", "main")) + "/tables";
}

Tables ServerTables(brevora_fake::FakeServer &server) {
	Tables tables;
	brevora_fake::Json listed = brevora_fake::Json::array();
	auto state = server.State();
	for (auto &catalog : state["catalogs"]) {
		for (auto &schema : catalog["schemas"]) {
			if (catalog["name"] == "lake" && schema["name"] == "main") {
				listed = schema["tables"];
			}
		}
	}
	for (auto &table : listed) {
		std::string columns;
		for (auto &column : table["columns"]) {
			columns += (columns.empty() ? "" : ",") + column.get<std::string>();
		}
		tables[table["name"].get<std::string>()] = std::to_string(table["row_count"].get<int64_t>()) + "|" + columns;
	}
	return tables;
}

std::string Show(const Tables &tables) {
	std::string text;
	for (auto &table : tables) {
		text += table.first + "=" + table.second + " ";
	}
	return text;
}

bool Contains(const std::string &text, const std::string &part) {
	return text.find(part) != std::string::npos;
}

//! What is wrong with the outcome of one case; empty when it is true.
std::string Judge(const Statement &statement, const Request &request, Fault fault, const std::string &error,
                  const Tables &after) {
	auto &intended = statement.intended;
	if (error.empty()) {
		return after == intended ? "" : "succeeded, but the server holds " + Show(after);
	}
	const std::string bare = "Interrupted!";
	bool is_bare = error.size() >= bare.size() && error.compare(error.size() - bare.size(), bare.size(), bare) == 0;
	if (is_bare && after != BEFORE) {
		// The engine's own interrupt error is true only while nothing was changed.
		return "a bare interrupt, though the server changed: " + error;
	}
	for (auto name : statement.succeeds_when_cut) {
		if (fault == Fault::CUT && std::string(name) == request.name) {
			return "failed although a look shows the step done: " + error;
		}
	}
	if (fault == Fault::INTERRUPT && after == intended && !Contains(error, "interrupted after") &&
	    !Contains(error, BrevoraServerErrors::MAY_HAVE_APPLIED)) {
		return "the work was done, but the interrupt's message does not say so: " + error;
	}
	if (after == intended && fault != Fault::INTERRUPT && !Contains(error, BrevoraServerErrors::MAY_HAVE_APPLIED)) {
		return "the work was done, but the message says it failed: " + error;
	}
	for (auto &table : after) {
		auto before = BEFORE.find(table.first);
		auto wanted = intended.find(table.first);
		bool as_before = before != BEFORE.end() && before->second == table.second;
		bool as_wanted = wanted != intended.end() && wanted->second == table.second;
		if (!as_before && !as_wanted && !Contains(error, "main." + table.first)) {
			return "the table " + table.first + " (" + table.second + ") is left, and the message does not name it: " +
			       error;
		}
	}
	// The rows under the statement's own name are the old or the new ones, or the message says where they went.
	for (auto &wanted : intended) {
		if (after.count(wanted.first) == 0 && BEFORE.count(wanted.first) != 0) {
			bool named = false;
			for (auto &table : after) {
				named = named || (table.second == wanted.second && Contains(error, "main." + table.first));
			}
			if (!named && !Contains(error, "old table was dropped")) {
				return "neither the old nor the new rows are under " + wanted.first + ", nor named: " + Show(after) +
				       error;
			}
		}
	}
	return "";
}

//! Runs one statement against a server of its own with one fault; what is wrong, or empty.
std::string RunCase(const Statement &statement, const Request &request, Fault fault) {
	brevora_fake::ServerOptions options;
	options.fixture_json = FIXTURE;
	brevora_fake::FakeServer server(options);
	DuckDB db(nullptr);
	{
		ExtensionLoader loader(*db.instance, "brevora");
		LoadBrevoraExtension(loader);
	}
	Connection con(db);
	auto secret = con.Query(server.CreateSecretSql("s", ", TIMEOUT_MS " + std::to_string(TIME_LIMIT_MS)));
	if (secret->HasError()) {
		return "set-up: " + secret->GetError();
	}
	// The short time limit is for the faulted request; a busy machine may also delay the attach.
	for (int attempt = 1;; attempt++) {
		auto attach = con.Query(server.AttachSql("s", "b", "lake"));
		if (!attach->HasError()) {
			break;
		}
		if (attempt == 3) {
			return "set-up: " + attach->GetError();
		}
	}
	auto tables = TablesPath(server);
	std::string path = std::string(request.under) == "storage" ? "/storage/"
	                   : std::string(request.under) == "t"
	                       ? tables + "/" + std::to_string(server.TableId("lake", "main", "t"))
	                       : tables + request.under;
	bool prefix = std::string(request.under) == "/" || std::string(request.under) == "storage";
	for (int i = 0; i < request.skip; i++) {
		brevora_fake::FaultSpec pass;
		pass.method = request.method;
		pass.path = path;
		pass.prefix = prefix;
		server.AddFault(pass);
	}
	brevora_fake::FaultSpec spec;
	spec.method = request.method;
	spec.path = path;
	spec.prefix = prefix;
	switch (fault) {
	case Fault::ERROR_STATUS:
		spec.status = 500;
		spec.headers = {{"Content-Type", "application/json"}};
		spec.body = R"({"code":"INJECTED","message":"injected"})";
		break;
	case Fault::CUT:
		spec.cut_after = 3;
		break;
	case Fault::LATE:
		spec.delay_ms = LATE_MS;
		break;
	case Fault::INTERRUPT:
		spec.delay_ms = INTERRUPT_DELAY_MS;
		break;
	}
	server.AddFault(spec);

	unique_ptr<MaterializedQueryResult> result;
	std::thread run([&] { result = con.Query(statement.sql); });
	auto faulted = [&] {
		size_t seen = 0;
		for (auto &entry : server.Journal()) {
			bool matches = prefix ? entry.path.rfind(path, 0) == 0 : entry.path == path;
			seen += entry.method == request.method && matches ? 1 : 0;
		}
		return seen > static_cast<size_t>(request.skip);
	};
	if (fault == Fault::INTERRUPT) {
		for (int wait = 0; wait < 400 && !faulted(); wait++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(25));
		}
		con.Interrupt();
	}
	run.join();
	if (!faulted()) {
		return "the statement never sent the faulted request: " + (result->HasError() ? result->GetError() : "ok");
	}
	// A late answer: the server acts only after its delay, so look once every request is answered.
	for (int wait = 0; wait < 200; wait++) {
		bool pending = false;
		for (auto &entry : server.Journal()) {
			pending = pending || entry.status == 0;
		}
		if (!pending) {
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	auto error = result->HasError() ? result->GetError() : std::string();
	if (Contains(error, server.Token())) {
		return "the token leaked: " + error;
	}
	auto after = ServerTables(server);
	auto problem = Judge(statement, request, fault, error, after);
	return problem.empty() ? problem : problem + " [server: " + Show(after) + "]";
}

TEST(TableChangeFaults, EveryStepTellsTheTruthAndLosesNoRows) {
	const std::vector<Statement> statements = {
	    {"CREATE TABLE b.main.n AS SELECT 7 AS id", {CREATE, STAGING, UPLOAD, COMMIT},
	     {{"t", "2|id,x"}, {"n", "1|id"}}, {"create"}},
	    {"CREATE OR REPLACE TABLE b.main.t AS SELECT 7 AS id",
	     {CREATE, STAGING, UPLOAD, COMMIT, DROP_T, ALTER},
	     {{"t", "1|id"}},
	     {"create", "drop", "alter"}},
	    {"CREATE TABLE b.main.n (id BIGINT)", {CREATE}, {{"t", "2|id,x"}, {"n", "0|id"}}, {"create"}},
	    {"CREATE OR REPLACE TABLE b.main.t (id BIGINT)", {DROP_T, CREATE}, {{"t", "0|id"}}, {"drop", "create"}},
	    {"DROP TABLE b.main.t", {DROP_T}, {}, {"drop"}},
	    {"ALTER TABLE b.main.t RENAME TO u", {ALTER}, {{"u", "2|id,x"}}, {"alter"}},
	    {"ALTER TABLE b.main.t ADD COLUMN c INTEGER", {ALTER}, {{"t", "2|id,x,c"}}, {"alter"}},
	    {"ALTER TABLE b.main.t DROP COLUMN x", {ALTER}, {{"t", "2|id"}}, {"alter"}},
	};
	struct Case {
		const Statement *statement;
		Request request;
		Fault fault;
		std::string problem;
	};
	std::vector<Case> cases;
	for (auto &statement : statements) {
		for (auto &request : statement.requests) {
			for (auto fault : {Fault::ERROR_STATUS, Fault::CUT, Fault::LATE, Fault::INTERRUPT}) {
				cases.push_back({&statement, request, fault, ""});
			}
		}
	}
	// Each case has a server of its own, so they run side by side: the late ones wait seconds.
	std::atomic<size_t> next {0};
	std::vector<std::thread> workers;
	for (int worker = 0; worker < 4; worker++) {
		workers.emplace_back([&] {
			for (size_t i = next++; i < cases.size(); i = next++) {
				auto &c = cases[i];
				try {
					c.problem = RunCase(*c.statement, c.request, c.fault);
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
		EXPECT_EQ(c.problem, "") << c.statement->sql << " / " << c.request.name << " / " << FaultName(c.fault);
	}
}

} // namespace
