#pragma once
// The message channel between the page's script bridge and the desktop shell, in one place.
//
// The bridge has two halves. The relay (page_scripts/shell-relay.js) runs in a script world of its
// own, `kRelayWorld`, injected into the top frame of the program's own pages only; the shell
// registers its script message handler `kChannelName` in that world alone, so neither a framed app
// nor the page's own world can reach it. The facade (page_scripts/shell-bridge.js) runs in the
// page's world and sets `window.brevoraShell`; it speaks to the relay through DOM events on the top
// document, which a frame of another origin cannot dispatch there.
//
// Facade to relay, events on `document`:
//   kCallEvent   detail: the call text below
//   kBytesEvent  detail: {"id": n, "command": "<name>", "body": <ArrayBuffer>, "headers": {"<name>": "<text>"}}
//                the raw-bytes call invoke(command, bytes, {headers}); the body is always an
//                ArrayBuffer (never a Blob: a Blob request body crashes the web process)
//   kHelloEvent  no detail: asks a relay already running to announce itself
// Relay to facade: kReadyEvent (no detail) once it runs or when greeted, and kReceiveEvent with the
// shell's message text (below) as its detail.
//
// Relay to shell: a call is one text posted with
//   window.webkit.messageHandlers.<kChannelName>.postMessage(text)
// holding {"id": <whole number from 1>, "command": "<name>", "args": {...}}. Listening is a call
// too: "event.listen" with {"event", "listener"} and "event.unlisten" with the same fields; the
// bridge numbers its listeners itself. The version query is the call "app.version".
// A raw-bytes call is a POST of the body to <kPageOrigin><kByteCallPath><command, URI-encoded>
// carrying the page's headers, kHeaderNamesHeader naming them (the engine adds headers of its
// own), and kSecretHeader: the per-run secret, which the shell writes into the relay's source in
// place of kSecretPlaceholder and which only the relay holds (scheme requests carry no Origin, so
// the secret is what tells the relay's request from a frame's). The shell answers it with a JSON
// body {"ok": true, "value": v} or {"ok": false, "error": e}, which the relay hands on as the
// message for that call's id.
//
// Shell to page: one text per message, handed to kReceiveFunction (defined in the relay's world):
//   {"id": n, "ok": true, "value": <answer>}      a call answered
//   {"id": n, "ok": false, "error": <failure>}    a call refused or failed
//   {"event": "<name>", "payload": <payload>}     an event, once, for every listener of it
// The shell must check each call with `command_allowed` against the window the message came from
// and the origin of that window's top page.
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
inline constexpr std::string_view kPageScheme = "brevora";

inline constexpr std::string_view kRelayWorld = "brevora-bridge";
inline constexpr std::string_view kCallEvent = "brevora-shell:call";
inline constexpr std::string_view kBytesEvent = "brevora-shell:bytes";
inline constexpr std::string_view kHelloEvent = "brevora-shell:hello";
inline constexpr std::string_view kReadyEvent = "brevora-shell:ready";
inline constexpr std::string_view kReceiveEvent = "brevora-shell:receive";

inline constexpr std::string_view kByteCallPath = "/.bridge/";
inline constexpr std::string_view kSecretHeader = "x-brevora-bridge-secret";
// Lists the page's own header names (lower case, comma-separated); the engine adds others.
inline constexpr std::string_view kHeaderNamesHeader = "x-brevora-bridge-headers";
inline constexpr std::string_view kSecretPlaceholder = "__BREVORA_BRIDGE_SECRET__";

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

// The JSON body answering a raw-bytes call.
std::string byte_answer_body(bool ok, const nlohmann::json& value_or_error);

}  // namespace brevora::shell_channel
