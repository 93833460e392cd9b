/*
 * Converts between JSON text and the shell's calls and answers, keeping no state. `parse_call`
 * turns a posted text into a `Call` or a reason for refusing it; the answer, failure and event
 * builders go through `deliver`, which yields one function call to evaluate. `byte_answer_body`
 * returns bare JSON without an id.
 */
#include "shell_channel.hpp"

namespace brevora::shell_channel {

namespace {

// Ids must survive the page's numbers exactly.
constexpr std::uint64_t kLargestId = (std::uint64_t{1} << 53) - 1;

// Dumps twice: the first pass makes {"id":1}, the second quotes and escapes it as a string
// literal. Invalid UTF-8 is replaced in the first pass instead of throwing, so the second sees
// valid text.
std::string deliver(const nlohmann::json& message) {
  // The message goes in as a string literal and is parsed by the bridge, so nothing in it is
  // ever evaluated as code.
  nlohmann::json text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::string(kReceiveFunction) + "(" + text.dump() + ")";
}

}  // namespace

std::variant<Call, std::string> parse_call(std::string_view text) {
  // With exceptions switched off, malformed text comes back as a discarded value.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::string("the message is not a JSON object");
  auto id = j.find("id");
  // The type is tested before the value is read. -1, 1.5 and "7" fail there, 0 and 2^53 fail the
  // range.
  if (id == j.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0 ||
      id->get<std::uint64_t>() > kLargestId) {
    return std::string("the message has no call id");
  }
  auto command = j.find("command");
  if (command == j.end() || !command->is_string() || command->get_ref<const std::string&>().empty()) {
    return std::string("the message names no command");
  }
  Call call;
  call.id = id->get<std::uint64_t>();
  call.command = command->get<std::string>();
  auto args = j.find("args");
  // Missing and null arguments both become an empty object, so handlers can rely on `args` being
  // one.
  if (args == j.end() || args->is_null()) {
    call.args = nlohmann::json::object();
  } else if (args->is_object()) {
    call.args = std::move(*args);
  } else {
    return std::string("the arguments of " + call.command + " are not an object");
  }
  return call;
}

std::string answer_script(std::uint64_t id, const nlohmann::json& value) {
  return deliver({{"id", id}, {"ok", true}, {"value", value}});
}

std::string failure_script(std::uint64_t id, const nlohmann::json& failure) {
  return deliver({{"id", id}, {"ok", false}, {"error", failure}});
}

std::string event_script(std::string_view event, const nlohmann::json& payload) {
  return deliver({{"event", std::string(event)}, {"payload", payload}});
}

std::string byte_answer_body(bool ok, const nlohmann::json& value_or_error) {
  nlohmann::json body = ok ? nlohmann::json{{"ok", true}, {"value", value_or_error}}
                           : nlohmann::json{{"ok", false}, {"error", value_or_error}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace brevora::shell_channel
