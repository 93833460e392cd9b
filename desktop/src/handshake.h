#pragma once
// What a local server announces when it starts, and what of it the window is told.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "outcome.h"

namespace brevora {

struct AnnouncedDirectories {
  std::optional<std::string> cache;
  std::optional<std::string> spill;
  std::optional<std::string> extension;
  std::optional<std::string> knowledge;
};

struct RawHandshake {
  uint16_t port = 0;
  std::string control_token;
  std::optional<std::string> catalog;
  std::string endpoint;
  std::optional<std::string> profile;
  std::optional<std::string> log;
  AnnouncedDirectories directories;
};

// The window's view of a started server; never holds the control token.
struct Handshake {
  std::string base_url;
  uint16_t port = 0;
  std::optional<std::string> catalog;
  std::optional<std::string> log;
  std::string endpoint;
  std::optional<std::string> profile;
};

nlohmann::ordered_json to_json(const Handshake& handshake);
Handshake handshake_from(const RawHandshake& raw, const std::string& asked_profile);

// Reads the trimmed first line of a server; the failure is the text a start reports.
Outcome<RawHandshake> check_handshake(const std::string& line);

}  // namespace brevora
