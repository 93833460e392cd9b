/*
 * Checks the messages between the page and the native side. Calls arrive as JSON and are parsed
 * into a Call or an error text; answers, failures and events go back as a script that hands one
 * string literal to the receiver function, while byte calls are answered with a plain JSON body.
 * The scripts injected into the page are searched for the names and events that the C++ constants
 * define, so that neither end can be renamed alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_scripts.hpp"
#include "shell_channel.hpp"

using namespace brevora;
using namespace brevora::shell_channel;

TEST(ShellChannel, ReadsCallsAndRefusesWhatIsNotOne) {
  auto ok = parse_call(R"({"id":7,"command":"event.listen","args":{"event":"x","listener":8}})");
  ASSERT_TRUE(std::holds_alternative<Call>(ok));
  EXPECT_EQ(std::get<Call>(ok).id, 7u);
  EXPECT_EQ(std::get<Call>(ok).command, "event.listen");
  EXPECT_EQ(std::get<Call>(ok).args["listener"], 8);
  auto no_args = parse_call(R"({"id":1,"command":"app.version"})");
  ASSERT_TRUE(std::holds_alternative<Call>(no_args));
  // A call without args gets an object, so command code can look up keys without first testing for
  // null.
  EXPECT_TRUE(std::get<Call>(no_args).args.is_object());

  // An id must be a whole number from 1 to 9007199254740991, the largest integer that JavaScript
  // counts exactly; the value in this list is one above it. Args that are present must be an
  // object, so an array is refused.
  for (const char* bad : {"", "[]", "nope", R"({"command":"a"})", R"({"id":0,"command":"a"})", R"({"id":-1,"command":"a"})",
                          R"({"id":1.5,"command":"a"})", R"({"id":9007199254740992,"command":"a"})", R"({"id":1})",
                          R"({"id":1,"command":""})", R"({"id":1,"command":5})", R"({"id":1,"command":"a","args":[1]})"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_call(bad))) << bad;
  }
}

TEST(ShellChannel, AnswersAreOneStringLiteralForTheReceiver) {
  // The value holds a quote and a closing bracket that would end the literal and start a new
  // statement if they were not escaped. U+2028 is a line separator, which older JavaScript engines
  // do not accept inside a string literal.
  std::string s = answer_script(3, nlohmann::json{{"a", "\");alert(1);//\u2028"}});
  ASSERT_EQ(s.rfind(std::string(kReceiveFunction) + "(\"", 0), 0u) << s;
  // The argument is one JSON string whose content is the message.
  std::string literal = s.substr(kReceiveFunction.size() + 1, s.size() - kReceiveFunction.size() - 2);
  // Two parses are needed: the first turns the literal into text, the second reads that text as
  // the message.
  auto text = nlohmann::json::parse(literal);
  ASSERT_TRUE(text.is_string());
  auto message = nlohmann::json::parse(text.get<std::string>());
  EXPECT_EQ(message, (nlohmann::json{{"id", 3}, {"ok", true}, {"value", {{"a", "\");alert(1);//\u2028"}}}}));

  // Cuts off the function name and the opening bracket in front and the closing bracket at the
  // end, hence the length less 2, and then parses twice as above.
  auto unwrap = [](const std::string& script) {
    std::string literal = script.substr(kReceiveFunction.size() + 1, script.size() - kReceiveFunction.size() - 2);
    return nlohmann::json::parse(nlohmann::json::parse(literal).get<std::string>());
  };
  EXPECT_EQ(unwrap(failure_script(4, "no")), (nlohmann::json{{"id", 4}, {"ok", false}, {"error", "no"}}));
  EXPECT_EQ(unwrap(event_script("update-state", {{"kind", "idle"}})),
            (nlohmann::json{{"event", "update-state"}, {"payload", {{"kind", "idle"}}}}));
}

TEST(ShellChannel, TheBridgeScriptsSpeakThisChannel) {
  // The relay holds the handler, the receiver and the secret; the page-world facade only the
  // DOM events. Each name below is what the other end of the channel relies on.
  std::string relay(page_relay_script());
  // The quoted entries carry their quotes into the search, so a longer name that only contains the
  // expected one does not match.
  const std::vector<std::string> relay_names = {
      "messageHandlers." + std::string(kChannelName), "'" + std::string(kReceiveFunction) + "'",
      "'" + std::string(kSecretPlaceholder) + "'", "'" + std::string(kSecretHeader) + "'",
      "'" + std::string(kHeaderNamesHeader) + "'",
      std::string(kPageOrigin) + std::string(kByteCallPath)};
  for (const std::string& expected : relay_names) {
    EXPECT_NE(relay.find(expected), std::string::npos) << expected;
  }
  // Asserted before element 0 is read; the bridge must stay the first of the init scripts for this
  // test to look at the right one.
  ASSERT_GE(page_init_script_count(), 1u);
  std::string bridge(page_init_scripts()[0].source);
  // Both scripts must name each event in the same quoted form, since an event that one side spells
  // differently would simply never arrive.
  for (std::string_view event : {kCallEvent, kBytesEvent, kHelloEvent, kReadyEvent, kReceiveEvent}) {
    std::string quoted = "'" + std::string(event) + "'";
    EXPECT_NE(relay.find(quoted), std::string::npos) << event;
    EXPECT_NE(bridge.find(quoted), std::string::npos) << event;
  }
  // The bridge runs in the page's own world, where other page code could read what it holds, so
  // neither the native handler nor the secret's placeholder may appear in it.
  EXPECT_EQ(bridge.find("messageHandlers"), std::string::npos);
  EXPECT_EQ(bridge.find(kSecretPlaceholder), std::string::npos);
}

TEST(ShellChannel, ByteAnswersAreTheBodiesTheRelayReads) {
  // Unlike the script answers, these bodies carry no id, only the outcome and its value or error.
  EXPECT_EQ(nlohmann::json::parse(byte_answer_body(true, {{"path", "/tmp/a"}})),
            (nlohmann::json{{"ok", true}, {"value", {{"path", "/tmp/a"}}}}));
  EXPECT_EQ(nlohmann::json::parse(byte_answer_body(false, "cancelled")),
            (nlohmann::json{{"ok", false}, {"error", "cancelled"}}));
  // Bytes that are not UTF-8 never make an answer the page cannot parse.
  EXPECT_FALSE(nlohmann::json::parse(byte_answer_body(true, std::string("a\xff")), nullptr, false).is_discarded());
}
