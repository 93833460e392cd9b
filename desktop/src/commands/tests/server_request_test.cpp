// Requests to the local server: the thirteen commands against the fake tool's server, and the
// answer mapping against a scripted one.
#include "commands/server_request.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "commands/local_http.h"
#include "commands/tests/commands_fixture.h"

namespace brevora::testing {
namespace {

// Each test sends page commands through the dispatcher to the fake tool's server, then reads
// http_records() to see what arrived, or the log to see what was reported. A scenario that changes
// how the server answers has to be written before start_and_install(). The gate matters
// throughout: a request waits while it is closed, and a failure that happens meanwhile is held
// back too.
class ServerRequestTest : public CommandsFixture {};

TEST_F(ServerRequestTest, EachCommandSendsItsRequestWithTheControlToken) {
  ASSERT_TRUE(start_and_install());
  struct Case {
    std::string command;
    json args;
    std::string method, path;
    json query;  // as the server decoded it
    json body;   // null: none
  };
  // A null argument is left out, but an empty one is sent: branch null vanishes from the query,
  // while branch "" arrives as an empty value. The value a&b=c must come back whole after the
  // server has decoded it. 18446744073709551615 is the largest unsigned 64-bit number, which a
  // signed or floating-point type on the way would change. set_local_settings without arguments
  // still sends a body, the empty object.
  const std::vector<Case> cases = {
      {"app_branches", {{"project", "p 1"}}, "GET", "/app-branches", {{"project", "p 1"}}, nullptr},
      {"app_url",
       {{"project", "a&b=c"}, {"name", "\xc3\xa9t\xc3\xa9"}},
       "GET",
       "/app-url",
       {{"project", "a&b=c"}, {"name", "\xc3\xa9t\xc3\xa9"}},
       nullptr},
      {"app_url",
       {{"project", "p"}, {"name", "n"}, {"branch", nullptr}},
       "GET",
       "/app-url",
       {{"project", "p"}, {"name", "n"}},
       nullptr},
      {"app_url",
       {{"project", "p"}, {"name", "n"}, {"branch", ""}},
       "GET",
       "/app-url",
       {{"project", "p"}, {"name", "n"}, {"branch", ""}},
       nullptr},
      {"app_readme", {{"project", "p"}}, "GET", "/app-readme", {{"project", "p"}}, nullptr},
      {"app_thumbnail",
       {{"project", "p"}, {"name", "n"}},
       "GET",
       "/app-thumbnail",
       {{"project", "p"}, {"name", "n"}},
       nullptr},
      {"launchpad", json::object(), "GET", "/launchpad", json::object(), nullptr},
      {"save_launchpad",
       {{"basedOn", 18446744073709551615ull}, {"root", {{"x", {1, 2}}}}},
       "PUT",
       "/launchpad",
       json::object(),
       {{"based_on", 18446744073709551615ull}, {"root", {{"x", {1, 2}}}}}},
      {"list_all_apps", json::object(), "GET", "/gallery", json::object(), nullptr},
      {"list_projects", json::object(), "GET", "/projects", json::object(), nullptr},
      {"create_project", {{"name", "n"}}, "POST", "/projects", json::object(), {{"name", "n"}}},
      {"create_project",
       {{"name", "n"}, {"description", "d"}},
       "POST",
       "/projects",
       json::object(),
       {{"name", "n"}, {"description", "d"}}},
      {"local_settings", json::object(), "GET", "/settings", json::object(), nullptr},
      {"set_local_settings", json::object(), "PUT", "/settings", json::object(), json::object()},
      {"set_local_settings",
       {{"cache", false}, {"execution", nullptr}},
       "PUT",
       "/settings",
       json::object(),
       {{"cache", false}}},
      {"current_user", json::object(), "GET", "/user", json::object(), nullptr},
      {"list_roles", json::object(), "GET", "/roles", json::object(), nullptr},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto answer = call(c.command, c.args);
    EXPECT_TRUE(answer.ok) << c.command << ": " << failure_text(answer);
    auto records = http_records();
    // Exactly one more record per command, so nothing is sent twice; it also guarantees that
    // back() below has an element to return.
    ASSERT_EQ(records.size(), i + 1) << c.command;
    const json& sent = records.back();
    EXPECT_EQ(sent["method"], c.method) << c.command;
    EXPECT_EQ(sent["path"], c.path) << c.command;
    EXPECT_EQ(sent["query"], c.query) << c.command;
    EXPECT_TRUE(sent["authorized"].get<bool>()) << c.command;
    if (c.body.is_null()) {
      EXPECT_TRUE(sent["body"].is_null()) << c.command;
    } else {
      // The body is recorded as text and parsed here, so the order of its keys does not matter.
      EXPECT_EQ(json::parse(sent["body"].get<std::string>()), c.body) << c.command;
    }
  }
  // The server's answers pass through unchanged.
  EXPECT_EQ(call("app_branches", {{"project", "p"}}).value,
            json::parse(R"({"branches":[{"name":"try-colours","belongs_to":{"id":7,"name":"Fake User","you":true}}]})"));
  EXPECT_EQ(shell_log().find(" did not reach the server"), std::string::npos);
}

TEST_F(ServerRequestTest, WithoutALocalServerNothingIsSent) {
  for (const char* command : {"launchpad", "list_roles", "current_user"}) {
    EXPECT_EQ(failure_text(call(command)), "server not started") << command;
  }
  // The refusal comes before any connection is tried, which is also why the log has no line about
  // an unreached server.
  EXPECT_TRUE(http_records().empty());
  EXPECT_EQ(shell_log().find("did not reach"), std::string::npos);
}

TEST_F(ServerRequestTest, AClosedGateHoldsTheRequestUntilItOpens) {
  ASSERT_TRUE(start_and_install());
  // Unlike start_server, which is refused at a closed gate, a request to the running server waits
  // for it.
  gate->close();
  auto answer = call_async("current_user");
  // Held: not answered and not sent while the gate stays closed (several of the gate's looks).
  EXPECT_EQ(answer.wait_for(500ms), std::future_status::timeout);
  EXPECT_TRUE(http_records().empty());
  gate->reopen();
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(answer.get().value["user"]["name"], "Fake User");
  // The held request is sent once after the gate opens, with no extra attempt from the time it
  // waited.
  EXPECT_EQ(http_records().size(), 1u);
}

TEST_F(ServerRequestTest, AnUnansweredRequestIsLoggedByItsPathAlone) {
  // The server takes the request and ends the connection without a reply.
  write_scenario(config.path(), {{"serve", {{"http", {{"GET /user", {{"hang_up", true}}}}}}}});
  ASSERT_TRUE(start_and_install());
  const std::string url = state->info()->base_url + "/user";
  // The page is given the error text with the full address; the log line puts the bare path in
  // front of the same text.
  EXPECT_EQ(failure_text(call("current_user")), "error sending request for url (" + url + ")");
  EXPECT_TRUE(logged("/user did not reach the server: error sending request for url (" + url + ")"));
  // The control token travels in the header only.
  auto [base_url, token] = state->connection().take();
  EXPECT_EQ(shell_log().find(token), std::string::npos);
}

TEST_F(ServerRequestTest, AFailureWhileAnUpdateHoldsTheGateWaitsForTheGate) {
  // The 1500 ms delay leaves time to close the gate after the request has arrived and before the
  // connection breaks.
  write_scenario(config.path(), {{"serve", {{"http", {{"GET /roles", {{"hang_up", true}, {"delay_ms", 1500}}}}}}}});
  ASSERT_TRUE(start_and_install());
  auto answer = call_async("list_roles");
  // The request must have arrived before the gate closes; otherwise it would be held back unsent,
  // as in the test of the closed gate above.
  ASSERT_TRUE(eventually([&] { return !http_records().empty(); }));
  gate->close();  // the update closes the gate while the request is in flight
  // Three seconds outlast the 1500 ms delay, so the request has failed by now and it is the
  // failure that is being held.
  EXPECT_EQ(answer.wait_for(3s), std::future_status::timeout);
  // Nothing is logged yet, because how the failure is worded depends on whether the update
  // installs.
  EXPECT_EQ(shell_log().find("/roles "), std::string::npos);
  gate->reopen();  // and does not install
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  // Only the prefix is compared, as the address after it holds a port that changes from run to
  // run.
  EXPECT_EQ(failure_text(answer.get()).rfind("error sending request for url (", 0), 0u);
  // The same error gets another wording from the usual "did not reach the server", because the
  // update is taken as its cause.
  EXPECT_NE(shell_log().find("] /roles was cut off by an update that did not install: error sending request"),
            std::string::npos);
}

TEST_F(ServerRequestTest, ASlowAnswerHoldsNeitherToolRunsNorTheProgramsEnd) {
  // 600000 ms is ten minutes, far beyond the 60 s allowed below, so the shutdown cannot pass
  // merely because the answers came in.
  write_scenario(config.path(), {{"serve", {{"http", {{"GET /user", {{"delay_ms", 600000}}}}}}}});
  ASSERT_TRUE(start_and_install());
  std::vector<std::future<shell::CommandResult>> slow;
  for (int i = 0; i < 10; ++i) slow.push_back(call_async("current_user"));
  // Eight of the ten are enough: the test needs many requests waiting at once, not all of them.
  ASSERT_TRUE(eventually([&] { return http_records().size() >= 8; }));
  // Runs of the tool have a pool of their own.
  EXPECT_TRUE(call("list_profiles").ok);
  // Run on another thread so that the shutdown can be timed while the requests are still
  // unanswered.
  auto ended = std::async(std::launch::async, [&] { runtime.shutdown(); });
  EXPECT_EQ(ended.wait_for(60s), std::future_status::ready) << "the program's end waited for the local server";
}

// A local server that answers from a script, for the mapping of statuses and bodies.
class ScriptedServer {
 public:
  ScriptedServer() {
    server_.Get("/answer", [this](const httplib::Request& request, httplib::Response& response) {
      // Holds the verdict on the latest request only. It is atomic because the server's thread
      // writes it while the test's thread reads it.
      authorized_ = request.get_header_value("Authorization") == "Bearer tok";
      response.status = status_;
      response.set_content(body_, "application/json");
    });
    // Binding comes before the thread starts, so base_url() has the real port as soon as the
    // constructor returns. The system picks a free port, which keeps tests that run side by side
    // apart.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ScriptedServer() {
    // stop() makes listen_after_bind() return, and only then can join() finish. Without the join,
    // destroying a running std::thread would end the test program.
    server_.stop();
    thread_.join();
  }
  // Call this only between requests: the handler reads both fields on the server's thread without
  // a lock. The tests keep to that, since exchange_server_request() returns its outcome before the
  // next script is set.
  void script(int status, std::string body) {
    status_ = status;
    body_ = std::move(body);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool authorized() const { return authorized_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  int status_ = 200;
  std::string body_;
  std::atomic<bool> authorized_{false};
};

TEST(ServerAnswers, StatusAndBodyMapOntoTheOutcome) {
  ScriptedServer server;
  struct Case {
    int status;
    std::string body;
    std::optional<json> value;  // none: fails with `text`
    std::string text;
  };
  // The body is parsed whatever the status, so plain text with a 400 and an empty 204 both fail as
  // undecodable. A JSON null is a value and not a failure. For an error status the text is taken
  // from "error" only if that is a string, even an empty one; anything else gives "request
  // failed". The 5000 nested arrays are well-formed JSON, so they are refused for their depth.
  const std::vector<Case> cases = {
      {200, "[1,2]", json::array({1, 2}), ""},
      {200, "7", json(7), ""},
      {200, "\"x\"", json("x"), ""},
      {200, "null", json(nullptr), ""},
      {201, "{}", json::object(), ""},
      {204, "", std::nullopt, "error decoding response body"},
      {200, "", std::nullopt, "error decoding response body"},
      {400, R"({"error":"no such project"})", std::nullopt, "no such project"},
      {400, R"({"error":""})", std::nullopt, ""},
      {400, R"({"error":5})", std::nullopt, "request failed"},
      {400, R"({"other":"x"})", std::nullopt, "request failed"},
      {500, R"(["error"])", std::nullopt, "request failed"},
      {400, "plain text", std::nullopt, "error decoding response body"},
      {200, std::string(5000, '[') + std::string(5000, ']'), std::nullopt, "error decoding response body"},
  };
  for (const auto& c : cases) {
    server.script(c.status, c.body);
    auto outcome = exchange_server_request(server.base_url(), "tok", ServerRequest{"GET", "/answer", {}, std::nullopt});
    EXPECT_TRUE(server.authorized());
    if (c.value) {
      ASSERT_TRUE(std::holds_alternative<nlohmann::json>(outcome)) << c.status << " " << c.body.substr(0, 40);
      EXPECT_EQ(std::get<nlohmann::json>(outcome), *c.value);
    } else {
      ASSERT_TRUE(std::holds_alternative<RequestFailure>(outcome)) << c.status << " " << c.body.substr(0, 40);
      EXPECT_EQ(std::get<RequestFailure>(outcome).text, c.text) << c.status << " " << c.body.substr(0, 40);
      // The server did answer in each of these cases, so none may be reported as a request that
      // never reached it.
      EXPECT_FALSE(std::get<RequestFailure>(outcome).unreached);
    }
  }
}

TEST(ServerAnswers, AnAnswerOverSixtyFourMebibytesIsRefused) {
  ScriptedServer server;
  // A JSON text of exactly the limit, then one byte more.
  std::string at_limit = "\"" + std::string(kLocalAnswerLimitBytes - 2, 'a') + "\"";
  server.script(200, at_limit);
  auto accepted = exchange_server_request(server.base_url(), "tok", ServerRequest{"GET", "/answer", {}, std::nullopt});
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(accepted));
  // The parsed string has lost its quotes, so it is 2 shorter than the body. get_ref() reads its
  // size without copying it.
  EXPECT_EQ(std::get<nlohmann::json>(accepted).get_ref<const std::string&>().size(), kLocalAnswerLimitBytes - 2);
  // A trailing space is allowed in JSON, so the text stays valid and only its size can cause the
  // refusal.
  server.script(200, at_limit + " ");
  auto refused = exchange_server_request(server.base_url(), "tok", ServerRequest{"GET", "/answer", {}, std::nullopt});
  ASSERT_TRUE(std::holds_alternative<RequestFailure>(refused));
  // An oversized answer gets the same text as a malformed one, so the page cannot tell the two
  // apart.
  EXPECT_EQ(std::get<RequestFailure>(refused).text, "error decoding response body");
  EXPECT_FALSE(std::get<RequestFailure>(refused).unreached);
}

}  // namespace
}  // namespace brevora::testing
