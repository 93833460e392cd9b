#pragma once
// Checks of the compiled-in application configuration. Each answers an empty text when the value
// is sound, else a short lower-case sentence naming what is wrong.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevora {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// A window-name pattern: a non-empty glob of letters, digits, "-", "_", "/", ":", "*" and "?".
bool is_window_pattern(std::string_view pattern);
bool window_pattern_matches(std::string_view pattern, std::string_view label);

// The updater's key: standard base64 of a two-line minisign public-key file (a comment line
// naming the key id, then the base64 key whose embedded id must be the same).
std::string check_updater_public_key(std::string_view base64_key);

// An update feed: an absolute https URL with a host.
std::string check_update_feed(std::string_view url);

}  // namespace brevora
