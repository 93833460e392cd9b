#pragma once
// The token line the command-line tool writes when it hands this program a session token, read
// strictly: one JSON object with a printable access token and a finite expiry that the system clock
// can hold; a role id only when it is a plain integer naming a role. Every malformed, partial or
// foreign line is simply no token line. Also the strict JSON reading itself (repeated keys and
// non-finite numbers refused at any depth) and the reading of a role id argument.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "outcome.h"
#include "session/session_types.h"

namespace brevora {

inline constexpr uint32_t kLargestRoleId = 2147483647;

// Ordinary JSON with nesting limited to 127 levels, refusing a key that repeats in one object and
// a number that is not finite as a double. Integers keep their kind (unsigned when non-negative).
Outcome<nlohmann::json> read_strict_value(std::string_view text);

// Seconds since the Unix epoch to a point of the system clock, rounded to its resolution; none when
// the value is not finite or the clock cannot hold it.
std::optional<std::chrono::system_clock::time_point> time_from_epoch_seconds(double seconds);

// One line of the tool's standard output (its line feed, and a carriage return before it, allowed).
std::optional<SessionToken> parse_token_line(std::string_view line);
// The same, for a line already read with read_strict_value.
std::optional<SessionToken> token_from_value(const nlohmann::json& value);
// Whether the value would be a token line but for an expiry the system clock cannot hold (a time
// after the year 2262 here), which deserves its own reason rather than silence.
bool expiry_beyond_clock(const nlohmann::json& value);

// The roleId argument of a role switch; the refusal text is the argument's error.
Outcome<uint32_t> read_role_id(const nlohmann::json& value);

}  // namespace brevora
