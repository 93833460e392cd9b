/*
 * Runs the fake server as a child process and drives it over HTTP. The constructor builds the
 * command line, forks, and reads the child's output until its last start-up line, which yields the
 * endpoint and CA bundle that later requests need. Most other methods wrap Control, sending JSON
 * to a "/_control/" route or parsing its answer. State and journal are fetched anew on each call,
 * so nothing read earlier is reused. Stop, also run by the destructor, ends the process.
 */
#include "support/fake_server.hpp"

#include "support/test_ca.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace brevora_fake {

namespace {

std::string Lower(std::string text) {
	for (auto &c : text) {
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	return text;
}

std::string RandomHex(size_t bytes) {
	std::vector<unsigned char> data(bytes);
	RAND_bytes(data.data(), static_cast<int>(bytes));
	static const char *digits = "0123456789abcdef";
	std::string out;
	for (auto byte : data) {
		// High half first: byte 0x3f becomes "3f", so the text is twice as long as the byte count.
		out += digits[byte >> 4];
		out += digits[byte & 15];
	}
	return out;
}

// Doubles each single quote, the SQL escape inside a literal: it's becomes 'it''s'.
std::string SqlLiteral(const std::string &text) {
	std::string out = "'";
	for (char c : text) {
		out += c;
		if (c == '\'') {
			out += '\'';
		}
	}
	return out + "'";
}

//! Reads the server's start-up lines until READY (or its exit, or a generous deadline).
std::vector<std::string> ReadStartup(int fd, pid_t pid, const std::string &last_line) {
	std::vector<std::string> lines;
	std::string buffer;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
	while (std::chrono::steady_clock::now() < deadline) {
		pollfd poller{fd, POLLIN, 0};
		// Waits at most half a second at a time, so that a silent child's exit and the deadline
		// are still noticed. An interrupted poll just goes round again.
		int ready = poll(&poller, 1, 500);
		if (ready < 0 && errno != EINTR) {
			break;
		}
		if (ready > 0) {
			char chunk[4096];
			auto got = read(fd, chunk, sizeof(chunk));
			// End of file or a read error leaves the loop for the final throw, since the expected
			// line can no longer arrive.
			if (got <= 0) {
				break;
			}
			buffer.append(chunk, static_cast<size_t>(got));
			size_t newline;
			// One read may bring several lines or only part of one. Complete lines are taken out,
			// and the rest waits in the buffer for the next chunk.
			while ((newline = buffer.find('\n')) != std::string::npos) {
				lines.push_back(buffer.substr(0, newline));
				buffer.erase(0, newline + 1);
				if (lines.back() == last_line) {
					return lines;
				}
			}
		}
		int status;
		if (waitpid(pid, &status, WNOHANG) == pid) {
			throw std::runtime_error("the fake server exited during start-up");
		}
	}
	throw std::runtime_error("the fake server did not print " + last_line);
}

} // namespace

// Names are compared without regard to case and the first match wins. A missing header and an
// empty one both give "", so use HasHeader to tell them apart.
std::string JournalEntry::Header(const std::string &name) const {
	auto wanted = Lower(name);
	for (auto &header : headers) {
		if (Lower(header.first) == wanted) {
			return header.second;
		}
	}
	return "";
}

bool JournalEntry::HasHeader(const std::string &name) const {
	auto wanted = Lower(name);
	for (auto &header : headers) {
		if (Lower(header.first) == wanted) {
			return true;
		}
	}
	return false;
}

std::string UniqueToken(const std::string &label) {
	return "bvtest_" + label + "_" + RandomHex(12);
}

std::string SampleFixturePath() {
	return BREVORA_FAKE_SAMPLE_FIXTURE;
}

std::string TestTlsDir() {
	static std::once_flag once;
	static std::string dir;
	// The files are made once per process and shared by its servers; the process id in the name
	// keeps parallel test processes apart. If EnsureTestTls throws, call_once lets the next call
	// try again.
	std::call_once(once, [] {
		dir = std::string(BREVORA_FAKE_TMP) + "/tls-" + std::to_string(getpid());
		EnsureTestTls(dir);
	});
	return dir;
}

FakeServer::FakeServer(ServerOptions options) {
	tokens_ = options.tokens.empty() ? std::vector<std::string>{UniqueToken()} : options.tokens;
	std::string fixture = options.fixture_path.empty() ? SampleFixturePath() : options.fixture_path;
	// Inline JSON takes precedence over a fixture path. The random part of the name keeps several
	// servers of one process from overwriting each other's fixture.
	if (!options.fixture_json.empty()) {
		fixture = std::string(BREVORA_FAKE_TMP) + "/fixture-" + std::to_string(getpid()) + "-" + RandomHex(4) + ".json";
		RunQuietly("mkdir", "-p\n" BREVORA_FAKE_TMP);
		// The stream closes at the end of this block, so the text is on disk before the child
		// opens it.
		std::ofstream out(fixture);
		out << options.fixture_json;
	}
	std::vector<std::string> args{BREVORA_FAKE_SERVER_PATH, "--fixture", fixture};
	if (options.https) {
		args.push_back("--tls-dir");
		args.push_back(TestTlsDir());
	} else {
		args.push_back("--http");
	}
	for (auto &token : tokens_) {
		args.push_back("--token");
		args.push_back(token);
	}
	if (options.usage) {
		args.push_back("--usage");
	}
	int out[2];
	// Close-on-exec keeps both pipe ends out of programs started later. Otherwise another child
	// could hold the write end open and end of file would never be seen.
	if (pipe2(out, O_CLOEXEC) != 0) {
		throw std::runtime_error("pipe2 failed");
	}
	// Taken before the fork so the child can compare it with getppid. If the parent died before
	// prctl took effect, no signal would come, and the differing parent id is the only sign.
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid < 0) {
		throw std::runtime_error("fork failed");
	}
	if (pid == 0) {
		// The server goes when the test that started it goes, however that ends.
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		if (getppid() != parent) {
			_exit(1);
		}
		// The copy on descriptor 1 does not inherit close-on-exec, so the server's standard output
		// goes to the pipe.
		dup2(out[1], 1);
		std::vector<char *> argv;
		for (auto &arg : args) {
			argv.push_back(const_cast<char *>(arg.c_str()));
		}
		// execv finds the end of the arguments by this null pointer.
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		// Reached only if execv failed. _exit skips the exit handlers and the stdio buffers copied
		// from the parent, which would otherwise run or be written twice.
		_exit(127);
	}
	// The parent must drop its own write end, or reading would not report end of file when the
	// child exits.
	close(out[1]);
	// Set before waiting for start-up, because Stop in the handler below works on pid_.
	pid_ = pid;
	std::vector<std::string> lines;
	try {
		// The pasting SQL ends with the listing of the tables.
		lines = ReadStartup(out[0], pid, options.usage ? "SHOW ALL TABLES;" : "READY");
	} catch (...) {
		close(out[0]);
		// The destructor does not run for a constructor that throws, so the child has to be
		// stopped here.
		Stop();
		throw;
	}
	close(out[0]);
	for (auto &line : lines) {
		if (line.rfind("ENDPOINT ", 0) == 0) {
			endpoint_ = line.substr(9);
			port_ = std::stoi(endpoint_.substr(endpoint_.rfind(':') + 1));
		} else if (line.rfind("CA_BUNDLE ", 0) == 0) {
			ca_bundle_ = line.substr(10);
		} else if (!line.empty() && line.back() == ';' && line.rfind("-- ", 0) != 0) {
			// Output lines that end in a semicolon and are not "-- " comments are collected as the
			// SQL to paste.
			usage_sql_ += line + "\n";
		}
	}
}

FakeServer::~FakeServer() {
	Stop();
}

// Can be called repeatedly, since pid_ is -1 once the child has been reaped.
void FakeServer::Stop() {
	if (pid_ <= 0) {
		return;
	}
	kill(pid_, SIGTERM);
	int status = 0;
	// Allows 200 waits of 50 ms, about 10 seconds, for a clean exit before SIGKILL. The waitpid
	// calls also collect the child so that no zombie remains.
	for (int i = 0; i < 200; i++) {
		if (waitpid(pid_, &status, WNOHANG) == pid_) {
			pid_ = -1;
			return;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	kill(pid_, SIGKILL);
	waitpid(pid_, &status, 0);
	pid_ = -1;
}

// The name and extra go in unquoted. Extra lands just before the closing parenthesis, so it must
// bring its own leading comma.
std::string FakeServer::CreateSecretSql(const std::string &name, const std::string &extra) const {
	std::string sql = "CREATE SECRET " + name + " (TYPE brevora, ENDPOINT " + SqlLiteral(endpoint_) + ", TOKEN " +
	                  SqlLiteral(Token());
	// Without a CA bundle the endpoint is taken to be plain HTTP, which the secret has to accept
	// explicitly.
	if (!ca_bundle_.empty()) {
		sql += ", CA_BUNDLE " + SqlLiteral(ca_bundle_);
	} else {
		sql += ", INSECURE true, INSECURE_ACCEPT_RISK true";
	}
	return sql + extra + ");\n";
}

std::string FakeServer::AttachSql(const std::string &secret, const std::string &alias,
                                  const std::string &catalog) const {
	// The alias is used as written, so one that needs quoting must arrive quoted. Secret s and
	// alias db without a catalog give ATTACH 'brevora:s' AS db (TYPE brevora);
	return "ATTACH " + SqlLiteral("brevora:" + secret) + " AS " + alias + " (TYPE brevora" +
	       (catalog.empty() ? "" : ", CATALOG " + SqlLiteral(catalog)) + ");\n";
}

int64_t FakeServer::AcceptedConnections() {
	return Json::parse(Control("GET", "/_control/connections"))["accepted"].get<int64_t>();
}

std::vector<JournalEntry> FakeServer::Journal() {
	auto document = Json::parse(Control("GET", "/_control/journal"));
	std::vector<JournalEntry> entries;
	for (auto &item : document) {
		JournalEntry entry;
		entry.seq = item["seq"].get<int64_t>();
		entry.method = item["method"].get<std::string>();
		entry.path = item["path"].get<std::string>();
		entry.target = item["target"].get<std::string>();
		entry.body = item["body"].get<std::string>();
		entry.body_size = item["body_size"].get<int64_t>();
		entry.status = item["status"].get<int>();
		entry.faulted = item["faulted"].get<bool>();
		for (auto &header : item["headers"]) {
			entry.headers.emplace_back(header[0].get<std::string>(), header[1].get<std::string>());
		}
		entries.push_back(std::move(entry));
	}
	return entries;
}

std::vector<JournalEntry> FakeServer::JournalWithoutHistory() {
	// Matches the whole path: "/federation/catalogs/1/queries" and
	// "/federation/catalogs/1/queries/-7/finish" are left out when posted, while other methods on
	// them stay. Being static, the pattern is compiled once.
	static const std::regex history_path(R"(/federation/catalogs/-?\d+/queries(/-?\d+/finish)?)");
	std::vector<JournalEntry> out;
	for (auto &entry : Journal()) {
		if (!(entry.method == "POST" && std::regex_match(entry.path, history_path))) {
			out.push_back(entry);
		}
	}
	return out;
}

std::vector<JournalEntry> FakeServer::JournalFor(const std::string &method, const std::string &path) {
	std::vector<JournalEntry> out;
	for (auto &entry : Journal()) {
		if (entry.method == method && entry.path == path) {
			out.push_back(entry);
		}
	}
	return out;
}

std::vector<std::string> FakeServer::SentStatementTexts() {
	std::vector<std::string> texts;
	for (auto &entry : JournalFor("POST", "/queries/run")) {
		// A body without "text" gives an empty string, so the list still has one entry per
		// request, in journal order.
		texts.push_back(Json::parse(entry.body).value("text", std::string()));
	}
	return texts;
}

void FakeServer::ClearJournal() {
	Control("DELETE", "/_control/journal");
}

void FakeServer::AddFault(const FaultSpec &fault) {
	Json spec = Json::object();
	spec["method"] = fault.method;
	spec["path"] = fault.path;
	spec["prefix"] = fault.prefix;
	spec["suffix"] = fault.suffix;
	spec["status"] = fault.status;
	spec["headers"] = Json::object();
	for (auto &header : fault.headers) {
		spec["headers"][header.first] = header.second;
	}
	spec["body"] = fault.body;
	// Left out when empty, so the server sees body_hex only for faults that set it.
	if (!fault.body_hex.empty()) {
		spec["body_hex"] = fault.body_hex;
	}
	spec["delay_ms"] = fault.delay_ms;
	spec["count"] = fault.count;
	spec["chunk_size"] = fault.chunk_size;
	spec["truncate_at"] = fault.truncate_at;
	spec["cut_after"] = fault.cut_after;
	spec["hold"] = fault.hold;
	Control("POST", "/_control/faults", spec.dump());
}

int64_t FakeServer::AwaitHeld(int64_t timeout_ms) {
	Json request = {{"timeout_ms", timeout_ms}};
	// HttpRequest stops reading after 120 seconds, so a longer timeout_ms can end in an exception
	// instead of a count.
	return Json::parse(Control("POST", "/_control/holds/await", request.dump())).value("held", int64_t(0));
}

void FakeServer::ReleaseHolds() {
	Control("POST", "/_control/holds/release");
}

void FakeServer::ClearFaults() {
	Control("DELETE", "/_control/faults");
}

void FakeServer::Reset() {
	Control("POST", "/_control/reset");
}

void FakeServer::SetUrlLifetime(int64_t seconds) {
	Settings({{"url_lifetime_seconds", seconds}});
}

void FakeServer::SetClockOffset(int64_t seconds) {
	Settings({{"clock_offset_seconds", seconds}});
}

void FakeServer::Settings(const Json &settings) {
	Control("POST", "/_control/settings", settings.dump());
}

Json FakeServer::State() {
	return Json::parse(Control("GET", "/_control/state"));
}

int64_t FakeServer::CatalogId(const std::string &catalog) {
	auto state = State();
	for (auto &item : state["catalogs"]) {
		// Names are compared exactly here and in the lookups below, unlike the server's own
		// case-insensitive view matching.
		if (item["name"] == catalog) {
			return item["id"].get<int64_t>();
		}
	}
	throw std::runtime_error("no catalog " + catalog);
}

int64_t FakeServer::SchemaId(const std::string &catalog, const std::string &schema) {
	auto state = State();
	for (auto &item : state["catalogs"]) {
		if (item["name"] != catalog) {
			continue;
		}
		for (auto &s : item["schemas"]) {
			if (s["name"] == schema) {
				return s["id"].get<int64_t>();
			}
		}
	}
	throw std::runtime_error("no schema " + catalog + "." + schema);
}

Json FakeServer::Table(const std::string &catalog, const std::string &schema, const std::string &table) {
	auto state = State();
	for (auto &item : state["catalogs"]) {
		for (auto &s : item["schemas"]) {
			if (item["name"] != catalog || s["name"] != schema) {
				continue;
			}
			for (auto &t : s["tables"]) {
				if (t["name"] == table) {
					// Returns a copy, which stays valid after the local state is gone but does not
					// follow later changes on the server.
					return t;
				}
			}
		}
	}
	throw std::runtime_error("no table " + catalog + "." + schema + "." + table);
}

int64_t FakeServer::TableId(const std::string &catalog, const std::string &schema, const std::string &table) {
	return Table(catalog, schema, table)["id"].get<int64_t>();
}

int64_t FakeServer::ViewId(const std::string &catalog, const std::string &schema, const std::string &view) {
	auto state = State();
	for (auto &item : state["catalogs"]) {
		for (auto &s : item["schemas"]) {
			if (item["name"] != catalog || s["name"] != schema) {
				continue;
			}
			for (auto &v : s["views"]) {
				if (v["name"] == view) {
					return v["id"].get<int64_t>();
				}
			}
		}
	}
	throw std::runtime_error("no view " + catalog + "." + schema + "." + view);
}

Json FakeServer::Objects() {
	return Json::parse(Control("GET", "/_control/objects"));
}

int64_t FakeServer::ObjectGets(const std::string &path) {
	for (auto &item : Objects()) {
		if (item["path"] == path) {
			return item["gets"].get<int64_t>();
		}
	}
	// Zero can mean that the object was never fetched or that no object has this path.
	return 0;
}

Json FakeServer::History() {
	return Json::parse(Control("GET", "/_control/history"));
}

Json FakeServer::RunSql(const std::string &catalog, const std::string &sql, const std::string &schema) {
	// The parameters run catalog, sql, schema, so swapping the last two still compiles.
	return Json::parse(Control("POST", "/_control/sql", Json({{"catalog", catalog}, {"schema", schema}, {"sql", sql}}).dump()));
}

Json FakeServer::SetTable(const Json &switches) {
	return Json::parse(Control("POST", "/_control/table", switches.dump()));
}

Json FakeServer::SetView(const Json &switches) {
	return Json::parse(Control("POST", "/_control/view", switches.dump()));
}

// The script replaces any earlier one for that view, and its GETs are counted afresh.
void FakeServer::SetViewScript(const Json &script) {
	Control("POST", "/_control/view_script", script.dump());
}

void FakeServer::SetRequestScript(const Json &steps) {
	// Expects an array of steps, which replaces the whole earlier list; an empty array removes all
	// of them.
	Control("POST", "/_control/request_script", steps.dump());
}

Json FakeServer::AddFixture(const Json &fixture) {
	return Json::parse(Control("POST", "/_control/fixture", fixture.dump()));
}

} // namespace brevora_fake
