/*
 * Checks configuration values as plain text, with no network or file access. The version parser
 * cuts a version into parts and returns them only if each part passes. The key check decodes
 * base64 twice, once for the whole key file and once for its second line, then compares the id
 * inside the key with the one in the comment line.
 */
#include "config_checks.hpp"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <vector>

namespace brevora {

namespace {

// Takes plain decimal digits without a leading zero: "0" and "10" pass, "01" and an empty text do
// not.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  out = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    // Keeps the next step from wrapping: at most 1844674407370955160 gets through, and ten times
    // that plus nine is 18446744073709551609, still within 64 bits.
    if (out > (UINT64_MAX - 9) / 10) return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Walks the dot-separated parts and refuses an empty one, so "rc..1" fails. With numeric_rule set,
// an all-digit part may not start with a zero: "01" is refused in a pre-release but accepted in
// build data.
bool identifiers_ok(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
      all_digits = all_digits && std::isdigit(static_cast<unsigned char>(c));
    }
    if (numeric_rule && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return std::nullopt;
  }
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts the zero bytes that padding stands for. "QQ==" yields 3 bytes with 2 of
  // padding, which leaves the single byte "A".
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(n) - padding);
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  // The build part is cut off first because it may itself hold dashes: "1.2.3-rc.1+build-7" gives
  // build "build-7", then pre-release "rc.1". Both go before the dots are counted, since either
  // may contain dots.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers_ok(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!identifiers_ok(v.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::size_t d1 = text.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

bool is_window_pattern(std::string_view pattern) {
  if (pattern.empty()) return false;
  for (char c : pattern) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("-_/:*?").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool window_pattern_matches(std::string_view pattern, std::string_view label) {
  if (pattern.empty()) return label.empty();
  // A star tries each length from nothing to the whole rest of the label. For "ma*n" against
  // "main", skipping none compares "n" with "in" and fails; skipping one compares "n" with "n" and
  // matches.
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= label.size(); ++skip) {
      if (window_pattern_matches(pattern.substr(1), label.substr(skip))) return true;
    }
    return false;
  }
  if (label.empty()) return false;
  if (pattern[0] != '?' && pattern[0] != label[0]) return false;
  return window_pattern_matches(pattern.substr(1), label.substr(1));
}

std::string check_updater_public_key(std::string_view base64_key) {
  auto file = base64_decode(base64_key);
  if (!file) return "the updater key is not base64 text";
  std::size_t nl = file->find('\n');
  if (nl == std::string::npos) return "the updater key is not a two-line key file";
  std::string comment = file->substr(0, nl);
  std::string rest = file->substr(nl + 1);
  // One closing newline is optional; a further one counts as an extra line.
  if (!rest.empty() && rest.back() == '\n') rest.pop_back();
  if (rest.find('\n') != std::string::npos) return "the updater key is not a two-line key file";
  const std::string lead = "untrusted comment: minisign public key ";
  if (comment.compare(0, lead.size(), lead) != 0 || comment.size() != lead.size() + 16) {
    return "the updater key's first line does not name a key id";
  }
  auto key = base64_decode(rest);
  // The 42 bytes are the two letters "Ed", an 8-byte key id and the 32-byte key.
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) return "the updater key is not an ed25519 public key";
  std::uint64_t id = 0;
  // The id is stored low byte first, so reading runs from byte 9 down to byte 2. It is printed as
  // 16 upper-case digits, and a comment using lower-case hex letters does not match.
  for (int i = 7; i >= 0; --i) id = (id << 8) | static_cast<unsigned char>((*key)[2 + i]);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(id));
  if (comment.substr(lead.size()) != hex) return "the updater key's comment names another key id";
  return {};
}

std::string check_update_feed(std::string_view url) {
  const std::string_view scheme = "https://";
  if (url.substr(0, scheme.size()) != scheme) return "the update feed is not an https address";
  std::string_view rest = url.substr(scheme.size());
  std::size_t slash = rest.find('/');
  // Without a slash the whole remainder is the host part, including a port if there is one.
  std::string_view host = rest.substr(0, slash);
  if (host.empty() || host.find('@') != std::string_view::npos) return "the update feed has no host";
  for (char c : url) {
    if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c))) {
      return "the update feed holds blanks or control characters";
    }
  }
  return {};
}

}  // namespace brevora
