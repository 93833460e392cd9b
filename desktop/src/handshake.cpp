/*
 * Turns the line a local server announces itself with into a checked RawHandshake, and that into
 * the smaller Handshake written out as JSON. check_handshake picks out the fields through helpers
 * that throw, and catches their errors and the JSON library's in one place, so a caller gets
 * either a complete result or a single text. handshake_from then leaves the control token and the
 * directories behind.
 */
#include "handshake.h"

#include <set>

#include "text_util.h"

namespace brevora {
namespace {

using nlohmann::json;

// Carries the wording of a refused field up to check_handshake, which catches it.
struct ReadError {
  std::string text;
};

// Optional text: absent and null both mean none.
std::optional<std::string> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    throw ReadError{"invalid type: " + std::string(it->type_name()) + ", expected a string for field `" + key + "`"};
  }
  return it->get<std::string>();
}

std::string required_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw ReadError{std::string("missing field `") + key + "`"};
  // Unlike in optional_text, null is refused here as a wrong type, while an empty string passes.
  if (!it->is_string()) {
    throw ReadError{"invalid type: " + std::string(it->type_name()) + ", expected a string for field `" + key + "`"};
  }
  return it->get<std::string>();
}

}  // namespace

nlohmann::ordered_json to_json(const Handshake& handshake) {
  using json = nlohmann::ordered_json;
  json object = json::object();
  object["base_url"] = handshake.base_url;
  object["port"] = handshake.port;
  // A missing value is written as null rather than left out, so the object has the same six keys
  // each time.
  object["catalog"] = handshake.catalog ? json(*handshake.catalog) : json(nullptr);
  object["log"] = handshake.log ? json(*handshake.log) : json(nullptr);
  object["endpoint"] = handshake.endpoint;
  object["profile"] = handshake.profile ? json(*handshake.profile) : json(nullptr);
  return object;
}

Handshake handshake_from(const RawHandshake& raw, const std::string& asked_profile) {
  Handshake handshake;
  handshake.base_url = "http://127.0.0.1:" + std::to_string(raw.port);
  handshake.port = raw.port;
  handshake.catalog = raw.catalog;
  handshake.log = raw.log;
  handshake.endpoint = raw.endpoint;
  // The profile the server announced wins; the asked one fills in only when there was none.
  handshake.profile = raw.profile ? raw.profile : std::optional<std::string>(asked_profile);
  return handshake;
}

Outcome<RawHandshake> check_handshake(const std::string& line) {
  std::string error;
  try {
    // Repeated keys must be refused, so the object is read with a callback that sees every key.
    std::vector<std::set<std::string>> seen;
    bool duplicate = false;
    std::string duplicate_key;
    json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
      if (event == json::parse_event_t::object_start) {
        // The outermost object starts at depth 0 and its keys arrive at depth 1, so seen[0]
        // collects them. In {"port":1,"port":2} the second insert fails and port is reported. Keys
        // of nested objects are not compared.
        seen.resize(static_cast<size_t>(depth) + 1);
        seen[static_cast<size_t>(depth)].clear();
      } else if (event == json::parse_event_t::key && depth == 1) {
        if (!seen[0].insert(parsed.get<std::string>()).second) {
          duplicate = true;
          duplicate_key = parsed.get<std::string>();
        }
      }
      return true;
    };
    json object = json::parse(line, callback);
    if (duplicate) throw ReadError{"duplicate field `" + duplicate_key + "`"};
    if (!object.is_object()) {
      throw ReadError{"invalid type: " + std::string(object.type_name()) + ", expected struct RawHandshake"};
    }
    RawHandshake raw;
    auto port = object.find("port");
    if (port == object.end()) throw ReadError{"missing field `port`"};
    // A port written as 8080.0 is a float and fails the integer test; 65536 fails the range, and 0
    // passes.
    if (!port->is_number_integer() || port->get<long long>() < 0 || port->get<long long>() > 65535) {
      throw ReadError{"invalid value: " + port->dump() + ", expected u16 for field `port`"};
    }
    raw.port = static_cast<uint16_t>(port->get<long long>());
    raw.control_token = required_text(object, "control_token");
    raw.catalog = optional_text(object, "catalog");
    raw.endpoint = required_text(object, "endpoint");
    raw.profile = optional_text(object, "profile");
    raw.log = optional_text(object, "log");
    raw.directories.cache = optional_text(object, "cache");
    raw.directories.spill = optional_text(object, "spill");
    raw.directories.extension = optional_text(object, "extension");
    raw.directories.knowledge = optional_text(object, "knowledge");
    return raw;
  } catch (const ReadError& read_error) {
    error = read_error.text;
  } catch (const json::exception& json_error) {
    error = json_error.what();
  }
  // For a blank line find_first_not_of gives npos, which the minimum turns into the line's length,
  // so substr returns an empty text instead of throwing.
  std::string leading_trimmed = line.substr(std::min(line.size(), line.find_first_not_of(" \t\r\n")));
  // A line that begins like an object is not quoted whole, since it may hold the control token.
  if (!leading_trimmed.empty() && leading_trimmed[0] == '{') return fail("unexpected handshake: " + error);
  return fail("unexpected handshake " + quoted_text(line) + ": " + error);
}

}  // namespace brevora
