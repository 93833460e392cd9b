/*
 * Turns session failures into what the window receives: a reason name, a message for plain
 * failures, and a sentence for the user. One table serves both directions, from kind to name and
 * from the tool's error code back to kind. Messages pass through redaction and then clipping on
 * their way into JSON.
 */
#include "session/call_failures.h"

#include <array>

#include "logs/redact.h"

namespace brevora {
namespace {

using Kind = DesktopCallFailure::Kind;

// The order matters: from_code searches only the first kToolCodes entries, so a new kind that the
// tool cannot report belongs after them.
constexpr std::array<std::pair<Kind, const char*>, 11> kNames = {{
    {Kind::denied, "denied"},
    {Kind::expired, "expired"},
    {Kind::no_browser_sign_in, "no_browser_sign_in"},
    {Kind::unreachable, "unreachable"},
    {Kind::not_saved, "not_saved"},
    {Kind::ended, "ended"},
    {Kind::not_signed_in, "not_signed_in"},
    {Kind::role_not_held, "role_not_held"},
    {Kind::cancelled, "cancelled"},
    {Kind::gate_closed, "gate_closed"},
    {Kind::failed, "failed"},
}};
constexpr size_t kToolCodes = 8;  // the first eight names are also the tool's error codes

bool continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string failure_reason_name(Kind kind) {
  for (const auto& [listed, name] : kNames) {
    if (listed == kind) return name;
  }
  return "failed";
}

// A name past the eighth, such as "cancelled", gives none just as an unknown code does, so the
// tool's output cannot claim a kind that arises on this side.
std::optional<DesktopCallFailure> DesktopCallFailure::from_code(const std::string& code) {
  for (size_t i = 0; i < kToolCodes; ++i) {
    if (code == kNames[i].second) return DesktopCallFailure{kNames[i].first, ""};
  }
  return std::nullopt;
}

// Counts characters by skipping UTF-8 continuation bytes, so a cut never splits one. A text of 300
// characters comes back whole; one of 301 two-byte characters is cut at byte 598, after 299 of
// them, and the ellipsis makes 300 again.
std::string clip_failure_message(const std::string& text) {
  size_t characters = 0;
  size_t cut = text.size();  // byte offset after the 299th character
  for (size_t i = 0; i < text.size(); ++i) {
    if (continuation_byte(static_cast<unsigned char>(text[i]))) continue;
    if (characters == kFailureMessageLimit - 1) cut = i;
    ++characters;
  }
  if (characters <= kFailureMessageLimit) return text;
  return text.substr(0, cut) + "\u2026";
}

nlohmann::ordered_json serialize_call_failure(const DesktopCallFailure& failure) {
  nlohmann::ordered_json object;
  object["reason"] = failure_reason_name(failure.kind);
  // Cleaned before it is clipped: a clip through the middle of a token would leave its start.
  if (failure.kind == Kind::failed) object["message"] = clip_failure_message(redact_secrets(failure.text));
  return object;
}

std::string SessionOpenFailure::user_text() const {
  if (needs_sign_in()) return "this profile has no sign-in to resume on this computer";
  return std::get<DesktopCallFailure>(value).user_text();
}

nlohmann::ordered_json SessionOpenFailure::to_json() const {
  if (needs_sign_in()) return nlohmann::ordered_json{{"reason", "needs_sign_in"}};
  return serialize_call_failure(std::get<DesktopCallFailure>(value));
}

// A missing sign-in is not a DesktopCallFailure, so get_if yields null and its text is returned.
std::optional<std::string> SessionOpenFailure::text_unless_unreachable() const {
  if (auto* failure = std::get_if<DesktopCallFailure>(&value); failure && failure->kind == Kind::unreachable) {
    return std::nullopt;
  }
  return user_text();
}

std::string ServerStartFailure::user_text() const {
  if (std::holds_alternative<ServerUnreachable>(value)) return "the Brevora server could not be reached";
  return std::get<std::string>(value);
}

}  // namespace brevora
