/*
 * Answers requests on the shell's own scheme from plain strings, with no web view involved. Both
 * kinds of request start at own_path, which keeps only URLs of the program's origin; from there a
 * request is either a stored file, found by its decoded path, or a byte call, which read_byte_call
 * turns into a CommandCall or a refusal. No state is kept between calls: the value made by
 * new_bridge_secret must reach both relay_source and read_byte_call, or no byte call is accepted.
 */
#include "shell/page_requests.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cctype>
#include <stdexcept>

#include "page_scripts.hpp"
#include "shell_channel.hpp"

namespace brevora::shell {

namespace {

namespace channel = brevora::shell_channel;

constexpr std::string_view kMainWindow = "main";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The part of the URL after the program's origin, without query or fragment; none for another
// origin.
std::optional<std::string> own_path(std::string_view uri) {
  // The slash belongs to the prefix, so a host that merely begins like the program's origin does
  // not match; neither does the bare origin without a slash.
  std::string prefix = std::string(channel::kPageOrigin) + "/";
  if (uri.substr(0, prefix.size()) != prefix) return std::nullopt;
  // Steps back one character to keep that slash: the origin plus "/a.js?v=1" gives "/a.js".
  std::string_view rest = uri.substr(prefix.size() - 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::string(rest);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// None for a malformed escape. One pass only, so "%2541" becomes "%41" and not "A"; a plus sign
// stays a plus sign.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%4" has size 2, so 0 + 2 >= 2 stops it before text[i + 2] is
    // read.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

SchemeAnswer refusal(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text), {}};
}

}  // namespace

std::string origin_of(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  auto end = url.find_first_of("/?#", colon + 3);
  std::string_view authority = url.substr(colon + 3, end == std::string_view::npos ? url.npos : end - colon - 3);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  return lower(url.substr(0, colon)) + "://" + lower(authority);
}

// The query is cut before decoding, so an escaped "%3F" stays part of the file name.
std::optional<std::string> page_file_of(std::string_view uri) {
  auto path = own_path(uri);
  if (!path) return std::nullopt;
  if (*path == "/") return std::string("/index.html");
  // Files are looked up by exact key in the stored table, never on disk, so no path can reach
  // outside it.
  return percent_decode(*path);
}

SchemeAnswer serve_page_file(const AppContext& context, std::string_view uri) {
  auto path = page_file_of(uri);
  std::optional<std::string> bytes;
  if (path) bytes = context.assets->read(*path);
  // A foreign URL, a bad escape and an unknown file all end here; past this line path is set too,
  // since bytes are read only with a path.
  if (!bytes) return refusal(404, "not found");
  SchemeAnswer answer{200, std::string(ui_asset_media_type(*path)), std::move(*bytes), {}};
  answer.headers.emplace_back("Content-Security-Policy", context.content_policy_for(*path));
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

// Judges the path alone; method, secret and window are left to read_byte_call.
bool is_byte_call(std::string_view uri) {
  auto path = own_path(uri);
  return path && path->rfind(channel::kByteCallPath, 0) == 0;
}

std::variant<CommandCall, SchemeAnswer> read_byte_call(const SchemeRequest& request, std::string_view secret) {
  auto path = own_path(request.uri);
  if (!path || path->rfind(channel::kByteCallPath, 0) != 0) return refusal(404, "not found");
  if (request.method != "POST") return refusal(405, "a byte call is a POST");
  // Everything the page could not have chosen is checked before the secret, which is compared
  // in constant time.
  std::optional<std::string> given;
  // When the header is repeated, the last value counts.
  for (const auto& [name, value] : request.headers) {
    if (lower(name) == channel::kSecretHeader) given = value;
  }
  // An empty secret refuses the call, since an empty header would otherwise match it. The sizes
  // must agree first because CRYPTO_memcmp reads secret.size() bytes from both sides.
  if (secret.empty() || !given || given->size() != secret.size() ||
      CRYPTO_memcmp(given->data(), secret.data(), secret.size()) != 0) {
    return refusal(403, "refused: not the program's own page");
  }
  if (request.window != kMainWindow || origin_of(request.page_uri) != channel::kPageOrigin) {
    return refusal(403, "refused: not the program's own page");
  }
  // Decoded before the checks below, so an escaped slash ("%2F", 2 * 16 + 15 = 47) is refused like
  // a plain one.
  auto command = percent_decode(std::string_view(*path).substr(channel::kByteCallPath.size()));
  if (!command || command->empty()) return refusal(400, "the byte call names no command");
  for (unsigned char c : *command) {
    if (c < 0x20 || c == 0x7f || c == '/') return refusal(400, "the byte call names no command");
  }
  CommandCall call;
  call.window = request.window;
  call.origin = std::string(channel::kPageOrigin);
  call.command = std::move(*command);
  // A missing body becomes an empty one, because a set body is what marks a raw-bytes call.
  call.body = request.body.value_or(std::string());
  // Only the headers the page gave, as the relay names them; the engine adds its own.
  std::string names;
  // Commas at both ends let the search below match whole names: in ",x-a,x-b," the name "x-" is
  // not found. Spaces are not trimmed, and without this header no header is passed on.
  for (const auto& [name, value] : request.headers) {
    if (lower(name) == channel::kHeaderNamesHeader) names = "," + lower(value) + ",";
  }
  for (const auto& [name, value] : request.headers) {
    std::string key = lower(name);
    if (key == channel::kSecretHeader || key == channel::kHeaderNamesHeader) continue;
    if (names.find("," + key + ",") != std::string::npos) call.headers.emplace_back(std::move(key), value);
  }
  return call;
}

// A failed command still answers with status 200; its failure travels in the body.
SchemeAnswer byte_call_answer(const CommandResult& result) {
  return {200, "application/json", channel::byte_answer_body(result.ok, result.value), {{"Cache-Control", "no-store"}}};
}

std::string new_bridge_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the bridge secret");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two digits per byte, high half first: 0xa7 gives "a7", so the secret is 64 characters long.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string relay_source(std::string_view secret) {
  std::string source(page_relay_script());
  auto at = source.find(channel::kSecretPlaceholder);
  // Only the first placeholder is replaced; a source without one comes back unchanged.
  if (at != std::string::npos) source.replace(at, channel::kSecretPlaceholder.size(), secret);
  return source;
}

}  // namespace brevora::shell
