// Ctrl-C at every request of the statements that write: the server holds that request, the
// statement is interrupted while it waits, and the hold ends. From then on the client sends no
// request that creates or changes data, except dropping a table the statement created itself.
// Interrupted before anything was written, the statement ends with the engine's own interrupt
// error and the server holds what it held; after, the message says what was written, and the
// history's finish records the statement as done.
#include "brevora_extension.hpp"
#include "client/brevora_server_errors.hpp"

#include "duckdb.hpp"
#include "duckdb/main/extension/extension_loader.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

using namespace duckdb;

namespace {

const char *const FIXTURE = R"json({"catalogs":[{"name":"lake","storage":{"kind":"s3","presigning":true},
  "schemas":[{"name":"main","tables":[
    {"name":"t","columns":[{"name":"id","type":"BIGINT"},{"name":"x","type":"DOUBLE"}],
     "rows_sql":"SELECT i, i / 2.0 FROM range(1, 3) r(i)"}]}]}]})json";

const char *const BARE_INTERRUPT = "INTERRUPT Error: Interrupted!";

//! A request of a statement, found by method and path: "history" the registration, "tables" the
//! schema's tables path, "t" the table t, "/…" a path ending so, "storage" any upload.
struct Step {
	const char *name;
	const char *method;
	const char *path;
};

const Step HISTORY {"history", "POST", "history"};
const Step CREATE {"create", "POST", "tables"};
const Step STAGING {"staging", "POST", "/files/staging"};
const Step UPLOAD {"upload", "PUT", "storage"};
const Step COMMIT {"commit", "POST", "/commit"};
const Step DROP_T {"drop", "DELETE", "t"};
const Step RENAME {"rename", "PATCH", "/"};
const Step RUN {"run", "POST", "/queries/run"};
//! After the statement's write landed, before the statement ends: nothing is held.
const Step END {"end", "", ""};

struct Statement {
	const char *sql;
	std::vector<Step> steps;
	//! The step whose request, once sent, means the write landed.
	Step lands_at;
	//! What the error says when it landed, and the server's tables then (name=rows).
	const char *landed_message;
	const char *landed_tables;
	bool server_mode;
};

using Tables = std::map<std::string, int64_t>;

Tables ServerTables(brevora_fake::FakeServer &server) {
	Tables tables;
	// Held by name: a loop over a part of the temporary would read it after its end.
	auto state = server.State();
	for (auto &catalog : state["catalogs"]) {
		for (auto &schema : catalog["schemas"]) {
			for (auto &table : schema["tables"]) {
				auto name = table["name"].get<std::string>();
				// The replacing table's random suffix is left out.
				auto suffix = name.find("__brevora_replacing_");
				tables[suffix == std::string::npos ? name : name.substr(0, suffix + 20)] =
				    table["row_count"].get<int64_t>();
			}
		}
	}
	return tables;
}

std::string Show(const Tables &tables) {
	std::string text;
	for (auto &table : tables) {
		text += (text.empty() ? "" : ",") + table.first + "=" + std::to_string(table.second);
	}
	return text;
}

bool Contains(const std::string &text, const std::string &part) {
	return text.find(part) != std::string::npos;
}

bool EndsWith(const std::string &text, const std::string &end) {
	return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

//! Whether a request to `path` is the landing step (`t_path`: the table t's own path).
bool Lands(const std::string &path, const Step &step, const std::string &t_path) {
	std::string under = step.path;
	if (under == "t") {
		return path == t_path;
	}
	if (under == "tables") {
		return path == t_path.substr(0, t_path.rfind('/'));
	}
	if (under == "/") {
		return path.rfind(t_path.substr(0, t_path.rfind('/') + 1), 0) == 0;
	}
	return under[0] == '/' ? EndsWith(path, under) : false;
}

//! What is wrong with one case; empty when all is true.
std::string RunCase(const Statement &statement, const Step &step) {
	brevora_fake::ServerOptions options;
	options.fixture_json = FIXTURE;
	brevora_fake::FakeServer server(options);
	DuckDB db(nullptr);
	{
		ExtensionLoader loader(*db.instance, "brevora");
		LoadBrevoraExtension(loader);
	}
	Connection con(db);
	for (auto setup : {server.CreateSecretSql("s"), server.AttachSql("s", "b", "lake")}) {
		auto done = con.Query(setup);
		if (done->HasError()) {
			return "set-up: " + done->GetError();
		}
	}
	if (statement.server_mode) {
		con.Query("SET brevora_disable_local_execution = true");
	}
	// One thread: the statement gets no further than the request the server holds. (With more, the
	// task that sends the history's start waits alone while others go on writing.)
	con.Query("SET threads = 1");
	auto catalog = "/federation/catalogs/" + std::to_string(server.CatalogId("lake"));
	auto tables = catalog + "/schemas/" + std::to_string(server.SchemaId("lake", "main")) + "/tables";
	auto t_path = tables + "/" + std::to_string(server.TableId("lake", "main", "t"));
	auto before = ServerTables(server);
	std::string under = step.path;
	if (!under.empty()) {
		brevora_fake::FaultSpec hold;
		hold.method = step.method;
		hold.hold = true;
		hold.path = under == "history" ? catalog + "/queries" : under == "tables" ? tables : under == "t" ? t_path : under;
		hold.prefix = under == "storage" || under == "/";
		if (under == "storage") {
			hold.path = "/storage/";
		} else if (under == "/") {
			hold.path = tables + "/";
		}
		hold.suffix = under == "/files/staging" || under == "/commit";
		server.AddFault(hold);
	}
	server.ClearJournal();

	unique_ptr<QueryResult> result;
	size_t sent_before = 0;
	if (under.empty()) {
		// The engine's own steps, one task at a time, until the write's landing request went out;
		// the statement still has its later tasks to run when the interrupt comes.
		auto pending = con.PendingQuery(statement.sql);
		while (!pending->HasError()) {
			auto journal = server.Journal();
			bool sent = false;
			for (auto &entry : journal) {
				sent = sent || (entry.method == statement.lands_at.method && Lands(entry.path, statement.lands_at, t_path));
			}
			if (sent || PendingQueryResult::IsResultReady(pending->ExecuteTask())) {
				break;
			}
		}
		sent_before = server.Journal().size();
		con.Interrupt();
		result = pending->Execute();
	} else {
		std::thread run([&] { result = con.Query(statement.sql); });
		auto held = server.AwaitHeld(60000);
		// Every request the server has seen by now went out before the interrupt.
		sent_before = server.Journal().size();
		con.Interrupt();
		server.ReleaseHolds();
		run.join();
		if (held == 0) {
			return "the statement never sent the held request: " + (result->HasError() ? result->GetError() : "ok");
		}
	}
	auto error = result->HasError() ? result->GetError() : std::string("(no error)");
	if (Contains(error, server.Token())) {
		return "the token leaked: " + error;
	}

	auto journal = server.Journal();
	for (size_t i = sent_before; i < journal.size(); i++) {
		auto &entry = journal[i];
		bool history = entry.method == "POST" && entry.path.rfind(catalog + "/queries", 0) == 0 &&
		               !Contains(entry.path, "/run");
		bool reads = entry.method == "GET" || Contains(entry.path, "/sign-files");
		bool own_removal = entry.method == "DELETE" && entry.path != t_path;
		if (!history && !reads && !own_removal) {
			return "sent after the interrupt: " + entry.method + " " + entry.path + " (" + error + ")";
		}
	}

	// The write landed when its landing request went out, which it may only do before the interrupt.
	bool landed = false;
	for (auto &entry : journal) {
		landed = landed || (entry.method == statement.lands_at.method && Lands(entry.path, statement.lands_at, t_path));
	}
	auto after = ServerTables(server);
	if (!landed) {
		if (error != BARE_INTERRUPT) {
			return "nothing was written, but the message is: " + error;
		}
		if (after != before) {
			return "nothing should be written, but the server holds " + Show(after);
		}
	} else {
		// Done before the interrupt came, the statement succeeds; else its message says what was written.
		if (result->HasError() && !Contains(error, statement.landed_message)) {
			return "the write landed, but the message is: " + error;
		}
		if (Show(after) != statement.landed_tables) {
			return "the write landed, but the server holds " + Show(after);
		}
	}
	if (statement.server_mode) {
		return "";
	}
	// History: the statement's own entry, finished with the outcome the server holds.
	std::string finish;
	for (auto &entry : server.History()) {
		if (entry["source"] == "client" && entry["text"] == statement.sql) {
			finish = entry["finished"].get<bool>() ? entry["finish"].value("status", std::string()) : "unfinished";
		}
	}
	auto wanted = landed ? "success" : "error";
	if (finish != wanted) {
		return "the history records \"" + finish + "\", not \"" + wanted + "\" (" + error + ")";
	}
	return "";
}

TEST(WriteInterrupt, NoWriteIsSentAfterCtrlCAndTheMessageAndHistoryAreTrue) {
	const std::vector<Statement> statements = {
	    {"INSERT INTO b.main.t VALUES (9, 0.5)", {HISTORY, STAGING, UPLOAD, COMMIT, END}, COMMIT,
	     "interrupted after the server had written the rows; they are in the table", "t=3", false},
	    {"CREATE TABLE b.main.n AS SELECT 7 AS id", {HISTORY, CREATE, STAGING, UPLOAD, COMMIT, END}, COMMIT,
	     "interrupted after the server created the table and wrote its rows", "n=1,t=2", false},
	    {"CREATE OR REPLACE TABLE b.main.t AS SELECT 7 AS id", {HISTORY, CREATE, STAGING, UPLOAD, COMMIT, DROP_T},
	     DROP_T, "interrupted after the old table was dropped; the new rows are in the table",
	     "t__brevora_replacing_=1", false},
	    // Held at its rename, or interrupted after it, the replacement is complete.
	    {"CREATE OR REPLACE TABLE b.main.t AS SELECT 7 AS id", {RENAME, END}, RENAME,
	     "interrupted after the replacement completed", "t=1", false},
	    {"CREATE OR REPLACE TABLE b.main.t (id BIGINT)", {DROP_T}, DROP_T,
	     "interrupted after the old table was dropped with its rows; the new table was not created", "", false},
	    // Its history start may go out before the drop or after the whole statement.
	    {"CREATE OR REPLACE TABLE b.main.t (id BIGINT)", {HISTORY, CREATE}, CREATE,
	     "interrupted after the old table was dropped with its rows and the new one was created", "t=0", false},
	    {"INSERT INTO b.main.t VALUES (9, 0.5)", {RUN, END}, RUN, BrevoraServerErrors::MAY_HAVE_APPLIED, "t=3", true},
	};
	struct Case {
		const Statement *statement;
		Step step;
		std::string problem;
	};
	std::vector<Case> cases;
	for (auto &statement : statements) {
		for (auto &step : statement.steps) {
			cases.push_back({&statement, step, ""});
		}
	}
	// Each case has a server of its own; they run side by side.
	std::atomic<size_t> next {0};
	std::vector<std::thread> workers;
	for (int worker = 0; worker < 4; worker++) {
		workers.emplace_back([&] {
			for (size_t i = next++; i < cases.size(); i = next++) {
				try {
					cases[i].problem = RunCase(*cases[i].statement, cases[i].step);
				} catch (std::exception &error) {
					cases[i].problem = std::string("the case raised: ") + error.what();
				}
			}
		});
	}
	for (auto &worker : workers) {
		worker.join();
	}
	for (auto &c : cases) {
		EXPECT_EQ(c.problem, "") << c.statement->sql << " / interrupted at " << c.step.name;
	}
}

} // namespace
