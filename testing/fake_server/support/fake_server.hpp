// Test support for suites that talk to the fake Brevora server: start it as its own process
// (HTTPS with a per-process test CA, or plain HTTP), read the journal of requests it received,
// script faults, move its URL clock, and change its catalog as another client would.
//
//   brevora_fake::FakeServer server;                 // sample catalog, HTTPS, one unique token
//   RunSql(server.CreateSecretSql("s") + server.AttachSql("s", "b") + "SELECT ...");
//   auto gets = server.JournalFor("GET", "/federation/catalogs");
//   server.AddFault({.path = "/federation/catalogs", .status = 503, .headers = {{"Retry-After", "2"}}});
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace brevora_fake {

using Json = nlohmann::ordered_json;

struct ServerOptions {
	bool https = true;
	//! Fixture file; empty means the sample catalog unless fixture_json is given.
	std::string fixture_path;
	//! A fixture as JSON text, written to a file for the server.
	std::string fixture_json;
	//! Accepted tokens; empty means one fresh UniqueToken().
	std::vector<std::string> tokens;
	//! Start it as `./dev server` does, printing the SQL a person pastes (see UsageSql()).
	bool usage = false;
};

struct JournalEntry {
	int64_t seq = 0;
	std::string method;
	std::string path;
	std::string target; // path and query as sent
	std::vector<std::pair<std::string, std::string>> headers;
	std::string body; // binary bytes that are not UTF-8 show as U+FFFD; body_size is exact
	int64_t body_size = 0;
	int status = 0;
	bool faulted = false;

	//! Header value by case-insensitive name; empty when absent.
	std::string Header(const std::string &name) const;
	bool HasHeader(const std::string &name) const;
};

struct FaultSpec {
	std::string method; // empty: any
	std::string path;   // exact path, or a prefix with `prefix`
	bool prefix = false;
	int status = 0; // 0: answer normally after the delay (for time-outs)
	std::map<std::string, std::string> headers;
	std::string body;
	int64_t delay_ms = 0;
	int count = 1; // for the next `count` matching requests
	//! Above 0: chunked transfer in pieces of this size, with short pauses between them.
	int64_t chunk_size = 0;
	//! 0 or more: "Content-Length" announces the whole body, only this many bytes are sent.
	int64_t truncate_at = -1;
	//! A binary body as hex digits; replaces `body` when set.
	std::string body_hex;
	//! 0 or more, with status 0: the request is answered normally, but the connection closes
	//! after this many bytes of the answer's body (a transfer cut mid-body).
	int64_t cut_after = -1;
	//! The request waits, after the delay, until `ReleaseHolds`: a step held for as long as a test needs.
	bool hold = false;
	//! The path is matched at the end of the request's path (a step of any table: "/commit").
	bool suffix = false;
};

class FakeServer {
public:
	explicit FakeServer(ServerOptions options = {});
	~FakeServer();
	FakeServer(const FakeServer &) = delete;
	FakeServer &operator=(const FakeServer &) = delete;

	const std::string &Endpoint() const {
		return endpoint_;
	}
	int Port() const {
		return port_;
	}
	//! The CA certificate clients must trust; empty for plain HTTP.
	const std::string &CaBundle() const {
		return ca_bundle_;
	}
	//! The first accepted token.
	const std::string &Token() const {
		return tokens_.front();
	}
	//! With ServerOptions::usage: the SQL statements the server printed for pasting.
	const std::string &UsageSql() const {
		return usage_sql_;
	}

	//! CREATE SECRET for this server; `extra` is appended inside the parentheses (", TIMEOUT_MS 2000").
	std::string CreateSecretSql(const std::string &name = "s", const std::string &extra = "") const;
	std::string AttachSql(const std::string &secret = "s", const std::string &alias = "b",
	                      const std::string &catalog = "") const;

	std::vector<JournalEntry> Journal();
	std::vector<JournalEntry> JournalFor(const std::string &method, const std::string &path);
	//! The journal without the query-history reports, which most statements send beside their own requests.
	std::vector<JournalEntry> JournalWithoutHistory();
	//! The statement texts sent to POST /queries/run, in the order they arrived.
	std::vector<std::string> SentStatementTexts();
	void ClearJournal();

	void AddFault(const FaultSpec &fault);
	void ClearFaults();
	//! Waits until a request is held by a `hold` fault (or `timeout_ms` passed); how many are held.
	int64_t AwaitHeld(int64_t timeout_ms = 10000);
	//! Lets every held request go on.
	void ReleaseHolds();

	//! Settings and tokens as at start-up, no faults, an empty journal (catalog changes stay):
	//! for suites that share one server between tests.
	void Reset();

	//! Lifetime of presigned URLs issued from now on.
	void SetUrlLifetime(int64_t seconds);
	//! Moves the clock the storage checks expiry against (URLs already issued age at once).
	void SetClockOffset(int64_t seconds);
	//! Any of: url_lifetime_seconds, clock_offset_seconds, expiry_utc_offset_minutes,
	//! storage_access, sign_files_max_batch, sign_files_metadata, policy, policy_status,
	//! identity_status, tokens ([token | {token, principal_id, role_id}]).
	void Settings(const Json &settings);

	//! Connections the server has accepted since it started (this request's own included).
	int64_t AcceptedConnections();

	//! Catalogs, schemas, tables (ids, snapshot ids, ETags, file paths) and views.
	Json State();
	int64_t CatalogId(const std::string &catalog);
	int64_t SchemaId(const std::string &catalog, const std::string &schema);
	int64_t TableId(const std::string &catalog, const std::string &schema, const std::string &table);
	int64_t ViewId(const std::string &catalog, const std::string &schema, const std::string &view);
	Json Table(const std::string &catalog, const std::string &schema, const std::string &table);

	//! Objects with their GET, HEAD and PUT counts; GETs of one object path.
	Json Objects();
	int64_t ObjectGets(const std::string &path);
	Json History();

	//! Changes made as another client would make them (new snapshots follow).
	Json RunSql(const std::string &catalog, const std::string &sql, const std::string &schema = "main");
	Json SetTable(const Json &switches);
	Json SetView(const Json &switches);
	//! {catalog, schema?, view, steps: [{at_get, sql?, drop?, protected?}]}: each step changes the
	//! view just before the server answers that GET of its definition (1 = the next one).
	void SetViewScript(const Json &script);
	//! [{method, path, at, catalog?, schema?, table?, sql?, settings?}]: just before the server
	//! answers the `at`-th request with that method and path, `settings` are applied, another
	//! client creates the fixture `table` and runs `sql` (new snapshots follow).
	void SetRequestScript(const Json &steps);
	Json AddFixture(const Json &fixture);

	//! A raw control request; throws when the answer is not 2xx.
	std::string Control(const std::string &method, const std::string &path, const std::string &body = "");

	void Stop();

private:
	int pid_ = -1;
	int port_ = 0;
	std::string endpoint_;
	std::string ca_bundle_;
	std::string usage_sql_;
	std::vector<std::string> tokens_;
};

//! A token no other test uses, so that tests can check it never leaks into output.
std::string UniqueToken(const std::string &label = "tok");
//! The sample fixture the server and `./dev server` start with.
std::string SampleFixturePath();
//! The test CA of this process (made on first use).
std::string TestTlsDir();

//! A plain request to the server (for tests of the server itself): status and body.
struct HttpAnswer {
	int status = 0;
	std::string body;
	std::map<std::string, std::string> headers; // lower-case names
};
HttpAnswer HttpRequest(const FakeServer &server, const std::string &method, const std::string &target,
                       const std::string &body = "", const std::map<std::string, std::string> &headers = {});

} // namespace brevora_fake
