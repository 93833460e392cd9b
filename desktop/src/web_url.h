#pragma once
// The web addresses this program checks before it shows, follows or signs in to them: an http or
// https URL read the way browsers read it (backslashes as slashes, the user part before the last
// "@" of the authority, an IPv6 host in brackets, the default port dropped, the host
// percent-decoded and brought to its ASCII form), and written back in that normalised form. A text
// that has no host, or whose host cannot be read, is refused rather than half normalised.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "outcome.h"

namespace brevora {

struct WebUrl {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;  // lower case, ASCII; an IPv6 address in brackets
  std::optional<uint16_t> port;  // none when absent or the scheme's default
  std::string path;              // at least "/"
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool has_userinfo() const { return !username.empty() || !password.empty(); }
  std::string serialize() const;
};

// Reads an absolute http or https URL; the refusal says why in plain words.
Outcome<WebUrl> parse_web_url(std::string_view text);

}  // namespace brevora
