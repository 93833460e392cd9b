#pragma once
// How failures of the session layer reach the window: the reason's name, and for a plain failure
// its text clipped to 300 characters; and the two failures built on the calls' own, of opening a
// profile's session and of starting its local server.
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "session/session_types.h"

namespace brevora {

inline constexpr size_t kFailureMessageLimit = 300;

// The reason's snake_case name ("denied", ..., "failed").
std::string failure_reason_name(DesktopCallFailure::Kind kind);
// More than 300 characters (Unicode scalar values): the first 299 and "…".
std::string clip_failure_message(const std::string& text);
// {"reason"} and, only for `failed`, "message".
nlohmann::ordered_json serialize_call_failure(const DesktopCallFailure& failure);

struct NeedsSignIn {};

// Why a profile's kept session could not be opened.
struct SessionOpenFailure {
  std::variant<NeedsSignIn, DesktopCallFailure> value;

  bool needs_sign_in() const { return std::holds_alternative<NeedsSignIn>(value); }
  std::string user_text() const;
  nlohmann::ordered_json to_json() const;
  // None for `unreachable`; the user text otherwise.
  std::optional<std::string> text_unless_unreachable() const;
};

struct ServerUnreachable {};

// Why the window's request to start a profile's local server failed.
struct ServerStartFailure {
  std::variant<ServerUnreachable, std::string> value;
  std::string user_text() const;
};

}  // namespace brevora
