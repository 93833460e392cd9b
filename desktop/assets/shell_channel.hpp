#pragma once
// The message channel between the page's script bridge and the desktop shell, in one place: the
// shell registers a script message handler under `kChannelName` and evaluates
// `kReceiveFunction(<text>)` in the page to answer; the bridge script (page_scripts/shell-bridge.js)
// speaks the other end.
//
// Page to shell: one text per call, posted with
//   window.webkit.messageHandlers.<kChannelName>.postMessage(text)
// holding {"id": <whole number from 1>, "command": "<name>", "args": {...}}. Listening is a call
// too: "event.listen" with {"event", "listener"} and "event.unlisten" with the same fields; the
// bridge numbers its listeners itself. The version query is the call "app.version".
//
// Shell to page: one text per message, handed to kReceiveFunction:
//   {"id": n, "ok": true, "value": <answer>}      a call answered
//   {"id": n, "ok": false, "error": <failure>}    a call refused or failed
//   {"event": "<name>", "payload": <payload>}     an event, once, for every listener of it
// The shell must check each call with `command_allowed` against the window the message came from
// and the origin of that window's top page, and must accept calls from the top frame only.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace brevora::shell_channel {

inline constexpr std::string_view kChannelName = "brevoraShell";
inline constexpr std::string_view kReceiveFunction = "__brevoraShellReceive";
// The origin of the application's own page content, served by the shell's own scheme.
inline constexpr std::string_view kPageOrigin = "brevora://app";

struct Call {
  std::uint64_t id = 0;
  std::string command;
  nlohmann::json args;  // always an object
};

// A posted text as a call, or why it is not one.
std::variant<Call, std::string> parse_call(std::string_view text);

// Scripts for the shell to evaluate in the page.
std::string answer_script(std::uint64_t id, const nlohmann::json& value);
std::string failure_script(std::uint64_t id, const nlohmann::json& failure);
std::string event_script(std::string_view event, const nlohmann::json& payload);

}  // namespace brevora::shell_channel
