// Who may call what from which page, and the calls the shell answers itself.
#include <gtest/gtest.h>

#include "shell/call_router.h"

namespace brevora::shell {
namespace {

// Sends calls through a CallRouter and checks who gets the answer: the handler the test sets, the
// router itself, or nobody, in which case a refusal comes back. make_call builds a call, route()
// passes it in and returns the reply. The application context is built once on first use and
// shared, while each test makes its own router, so handlers and listeners don't carry over from
// one test to the next.
const AppContext& compiled_context() {
  static AppContext context = *build_app_context(embedded_ui_assets()).context;
  return context;
}

struct Routed {
  std::vector<CommandCall> handled;
  CommandResult last;
};

CommandCall make_call(std::string window, std::string origin, std::string command, nlohmann::json args = nlohmann::json::object()) {
  CommandCall call;
  call.window = std::move(window);
  call.origin = std::move(origin);
  call.command = std::move(command);
  call.args = std::move(args);
  return call;
}

CommandResult route(CallRouter& router, CommandCall call) {
  // The reply callback writes into this local, so a handler used here has to reply before it
  // returns. If no reply comes, the caller sees a failure reading "no answer".
  CommandResult answer = CommandResult::failure("no answer");
  router.route(std::move(call), [&](CommandResult result) { answer = std::move(result); });
  return answer;
}

TEST(CallRouter, OnlyTheMainPageReachesTheCommandsAndPluginCommandsNever) {
  CallRouter router(compiled_context());
  std::vector<std::string> handled;
  router.set_handler([&](CommandCall call, Reply reply) {
    handled.push_back(call.window + " " + call.command);
    reply(CommandResult::success("done"));
  });
  struct Case {
    const char* window;
    const char* origin;
    const char* command;
    bool reaches;
  };
  const Case cases[] = {
      {"main", "brevora://app", "start_server", true},
      {"main", "brevora://app", "save_app_file", true},
      {"print", "brevora://app", "start_server", false},
      {"print", "http://127.0.0.1:4100", "start_server", false},
      {"main", "http://127.0.0.1:4100", "start_server", false},
      {"main", "brevora://app.evil", "start_server", false},
      {"main", "brevora://app", "dialog.open", false},
      {"main", "brevora://app", "opener.open_url", false},
      {"main", "brevora://app", "updater.check", false},
      {"main", "brevora://app", "", false},
  };
  for (const Case& c : cases) {
    CommandResult answer = route(router, make_call(c.window, c.origin, c.command));
    EXPECT_EQ(answer.ok, c.reaches) << c.window << " " << c.origin << " " << c.command;
    // The refusal repeats the command as it came, so the empty command gives " not allowed" with
    // its leading space.
    if (!c.reaches) EXPECT_EQ(answer.value, std::string(c.command) + " not allowed");
  }
  // An answer that is not ok doesn't prove the handler was left alone; the exact list of recorded
  // calls does.
  EXPECT_EQ(handled, (std::vector<std::string>{"main start_server", "main save_app_file"}));
}

TEST(CallRouter, ListeningAndTheVersionAreTheShellsOwn) {
  CallRouter router(compiled_context());
  int handled = 0;
  router.set_handler([&](CommandCall, Reply reply) {
    ++handled;
    reply(CommandResult::success(nullptr));
  });
  const nlohmann::json listener = {{"event", "show-settings"}, {"listener", 3}};
  EXPECT_TRUE(route(router, make_call("main", "brevora://app", "event.listen", listener)).ok);
  EXPECT_TRUE(router.listens("main", "show-settings"));
  EXPECT_FALSE(router.listens("main", "show-logs"));
  EXPECT_FALSE(router.listens("print", "show-settings"));
  EXPECT_TRUE(route(router, make_call("main", "brevora://app", "event.unlisten", listener)).ok);
  EXPECT_FALSE(router.listens("main", "show-settings"));

  EXPECT_TRUE(route(router, make_call("main", "brevora://app", "event.listen", listener)).ok);
  // Drops the window's listeners without an unlisten call, here the one added again just above.
  router.forget_window("main");
  EXPECT_FALSE(router.listens("main", "show-settings"));

  // Three malformed argument sets: both fields absent, a number as the event, and a string as the
  // listener.
  for (const nlohmann::json& bad : {nlohmann::json::object(), nlohmann::json{{"event", 1}, {"listener", 3}},
                                    nlohmann::json{{"event", "x"}, {"listener", "3"}}}) {
    CommandResult answer = route(router, make_call("main", "brevora://app", "event.listen", bad));
    EXPECT_FALSE(answer.ok) << bad;
  }
  // Listening is no way around the window check.
  EXPECT_FALSE(route(router, make_call("print", "brevora://app", "event.listen", listener)).ok);
  // The refused call must also leave no listener behind.
  EXPECT_FALSE(router.listens("print", "show-settings"));

  CommandResult version = route(router, make_call("main", "brevora://app", "app.version"));
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.value, "0.7.1");
  // Counted over the whole test, so none of the listen, unlisten and version calls, refused ones
  // included, went to the handler.
  EXPECT_EQ(handled, 0);
}

// The main page may make this call, so it passes the permission check and fails later for lack of
// a handler, with a different text from "not allowed".
TEST(CallRouter, WithoutAHandlerACallIsRefusedNotLost) {
  CallRouter router(compiled_context());
  CommandResult answer = route(router, make_call("main", "brevora://app", "start_server"));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "start_server is not available");
}

}  // namespace
}  // namespace brevora::shell
