/*
 * Turns text from the tool into session tokens, and role arguments into role ids, refusing
 * whatever does not fit. parse_token_line trims the line ending, read_strict_value feeds the text
 * to a SAX parser whose events StrictBuilder assembles into a tree, and token_from_value picks the
 * fields from that tree. The expiry goes from a double to a clock point and back, so a token
 * carries a time the clock can hold, rounded to it. A StrictBuilder serves a single read, and the
 * functions share no other state.
 */
#include "session/token_lines.h"

#include <cmath>
#include <set>
#include <vector>

namespace brevora {
namespace {

using nlohmann::json;

// The 127th open object or array is accepted and the 128th refused, since open counts the levels
// before adding its own.
constexpr size_t kDeepestNesting = 127;

// Builds the value as the parser reports it, refusing what ordinary JSON readers let through.
class StrictBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool value) { return put(json(value)); }
  bool number_integer(number_integer_t value) { return put(json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(json(value)); }
  bool number_float(number_float_t value, const string_t&) {
    if (!std::isfinite(value)) return refuse("not a finite number");
    return put(json(value));
  }
  bool string(string_t& value) { return put(json(std::move(value))); }
  bool binary(binary_t&) { return refuse("binary values are not JSON"); }

  bool start_object(size_t) { return open(json::object()); }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(json::array()); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    // Each open object has its own key set, so {"a":{"a":1}} passes while {"a":1,"a":2} stops at
    // the second a.
    if (!levels_.back().keys.insert(key).second) return refuse("a key repeats");
    pending_key_ = std::move(key);
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& error) {
    // The reader stops at a number too large for a double before handing it over.
    constexpr int kNumberOverflow = 406;
    // A number such as 1e400 gets the same text as number_float gives; syntax errors keep the
    // parser's own message.
    if (refusal_.empty()) refusal_ = error.id == kNumberOverflow ? "not a finite number" : error.what();
    return false;
  }

  const std::string& refusal() const { return refusal_; }
  json take() { return std::move(root_); }

 private:
  // An open container and the keys seen in it. The pointer stays valid because the parent receives
  // no further element until this level closes, so its storage does not move meanwhile.
  struct Level {
    json* value;
    std::set<std::string> keys;
  };

  // Puts the value at the root, under the pending key or at the array's end, and returns its new
  // place so that open can fill it.
  json* place(json value) {
    if (levels_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *levels_.back().value;
    if (parent.is_object()) return &(parent[pending_key_] = std::move(value));
    parent.push_back(std::move(value));
    return &parent.back();
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }
  bool open(json value) {
    if (levels_.size() >= kDeepestNesting) return refuse("nested too deeply");
    json* placed = place(std::move(value));
    levels_.push_back(Level{placed, {}});
    return true;
  }
  bool close() {
    levels_.pop_back();
    return true;
  }
  bool refuse(const char* why) {
    refusal_ = why;
    return false;
  }

  json root_;
  std::vector<Level> levels_;
  std::string pending_key_;
  std::string refusal_;
};

bool printable_token(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c < 33 || c > 126) return false;
  }
  return true;
}

// The expiry as the local server is told it: whole seconds plus the nanoseconds of the clock.
double seconds_of(std::chrono::system_clock::time_point point) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch()).count();
  bool before = since < 0;
  // Magnitude taken unsigned: the most negative count has no positive counterpart.
  uint64_t magnitude = before ? uint64_t(0) - static_cast<uint64_t>(since) : static_cast<uint64_t>(since);
  // A present-day nanosecond count has more digits than a double holds exactly, so seconds and
  // remainder are converted apart: 1500000000 ns gives 1 + 0.5 = 1.5.
  double seconds = static_cast<double>(magnitude / 1000000000u) + static_cast<double>(magnitude % 1000000000u) / 1e9;
  return before ? -seconds : seconds;
}

}  // namespace

Outcome<json> read_strict_value(std::string_view text) {
  // The parser would skip a byte order mark; a line from the tool never starts with one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("a byte order mark is not JSON");
  StrictBuilder builder;
  // The last argument makes the parser refuse anything but whitespace after the value.
  bool read = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  if (!read) return fail(builder.refusal().empty() ? std::string("not JSON") : builder.refusal());
  return builder.take();
}

std::optional<std::chrono::system_clock::time_point> time_from_epoch_seconds(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  double magnitude = std::fabs(seconds);
  if (magnitude >= 18446744073709551616.0) return std::nullopt;  // 2^64 seconds
  // Nanoseconds, nearest, ties to even (the default rounding mode).
  double nanos = std::nearbyint(magnitude * 1e9);
  // The system clock here counts signed 64-bit nanoseconds from the epoch.
  if (nanos >= 9223372036854775808.0) return std::nullopt;  // 2^63
  // Below 2^63 the cast fits, and so does the negation after it: -0.25 gives 250000000, then
  // -250000000 ns.
  auto count = static_cast<int64_t>(nanos);
  auto since = std::chrono::nanoseconds(seconds < 0 ? -count : count);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

std::optional<SessionToken> parse_token_line(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto value = read_strict_value(line);
  if (!value) return std::nullopt;
  return token_from_value(value.value());
}

namespace {

// The access token and the expiry in seconds of a token-shaped object.
std::optional<std::pair<std::string, double>> token_fields(const json& object) {
  if (!object.is_object()) return std::nullopt;
  auto access = object.find("access_token");
  if (access == object.end() || !access->is_string() || !printable_token(access->get<std::string>())) {
    return std::nullopt;
  }
  auto expires = object.find("expires_at");
  if (expires == object.end() || !expires->is_number()) return std::nullopt;
  return std::make_pair(access->get<std::string>(), expires->get<double>());
}

}  // namespace

std::optional<SessionToken> token_from_value(const json& object) {
  auto fields = token_fields(object);
  if (!fields) return std::nullopt;
  auto point = time_from_epoch_seconds(fields->second);
  if (!point) return std::nullopt;

  SessionToken token;
  token.access_token = fields->first;
  token.expires_at = seconds_of(*point);
  auto sign_in = object.find("sign_in_id");
  if (sign_in != object.end() && sign_in->is_string()) token.sign_in_id = sign_in->get<std::string>();
  auto role = object.find("role_id");
  // A role of the wrong kind or range, such as 3.0, -1 or 0, leaves role_id unset without
  // rejecting the token.
  if (role != object.end() && role->is_number_unsigned()) {
    auto id = role->get<uint64_t>();
    if (id >= 1 && id <= kLargestRoleId) token.role_id = static_cast<uint32_t>(id);
  }
  return token;
}

bool expiry_beyond_clock(const json& value) {
  auto fields = token_fields(value);
  // 1e10 s is 1e19 ns, past 2^63, so it counts; 9e9 s fits and does not. A huge negative expiry
  // gives no token either, but is not reported here.
  return fields && fields->second > 0 && !time_from_epoch_seconds(fields->second);
}

Outcome<uint32_t> read_role_id(const json& value) {
  // The parser stores non-negative integers as unsigned, but a json value built from a signed C++
  // integer keeps the signed kind, so both are taken.
  bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
  if (!whole) return fail("a role id is a whole number from 1 up, not " + value.dump());
  auto id = value.get<uint64_t>();
  // 0 and 2147483648 are whole numbers and end here; -1 and 1.5 already got the other message.
  if (id < 1 || id > kLargestRoleId) return fail("no role has that id");
  return static_cast<uint32_t>(id);
}

}  // namespace brevora
