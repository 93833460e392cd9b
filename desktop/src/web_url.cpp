/*
 * Reads text as an absolute http or https URL and writes it back in one normal form, so that
 * different spellings of an address compare equal. parse_web_url cuts the cleaned text into
 * scheme, authority and rest, then takes the fragment and the query off the rest before the path
 * is resolved. The host takes its own route through parse_host: bracketed text is read as IPv6,
 * anything else is decoded and mapped to ASCII, and is then read as IPv4 if its last label is a
 * number. The parts are stored already encoded, so serialize only joins them. A refusal comes back
 * as a phrase about the URL, and nothing is kept between calls.
 */
#include "web_url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace brevora {
namespace {

// Takes an unsigned char so that UTF-8 bytes above 0x7F are not negative, which would count them
// as controls.
bool c0_or_space(unsigned char c) { return c <= 0x20; }

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it is kept as it stands: "%41" gives "A", while "%4" and
// "%zz" pass unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Percent-encodes bytes outside printable ASCII and those of the given set.
std::string percent_encode(std::string_view text, std::string_view set) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // "%" is added only if the set names it. The sets used in this file do not, so escapes already
    // in the text are not encoded twice. A space becomes "%20", and each byte of a UTF-8 character
    // gets its own escape.
    if (c < 0x21 || c > 0x7E || set.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::optional<std::string> serialize_ipv6(std::string_view text) {
  // The URL standard's IPv6 reading, then its compressed writing.
  std::array<uint16_t, 8> pieces{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t i = 0;
  // A leading colon is valid only as part of "::". The piece it stands for is counted at once, and
  // compress marks where the pieces after the gap begin.
  if (!text.empty() && text[0] == ':') {
    if (text.size() < 2 || text[1] != ':') return std::nullopt;
    i = 2;
    piece = 1;
    compress = 1;
  }
  while (i < text.size()) {
    if (piece == 8) return std::nullopt;
    if (text[i] == ':') {
      // A second "::" would leave the length of both gaps open, so it is refused.
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // At most four digits are taken; a fifth is then neither a colon nor the end and is refused
    // below.
    while (length < 4 && i < text.size() && hex_value(text[i]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(text[i]));
      ++i;
      ++length;
    }
    if (i < text.size() && text[i] == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0 || piece > 6) return std::nullopt;
      // The digits were read as hexadecimal, so the position goes back to read them again as
      // decimal.
      i -= length;
      int numbers_seen = 0;
      while (i < text.size()) {
        std::optional<unsigned> number;
        if (numbers_seen > 0) {
          if (text[i] != '.' || numbers_seen >= 4) return std::nullopt;
          ++i;
        }
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
          unsigned digit = static_cast<unsigned>(text[i] - '0');
          if (!number) {
            number = digit;
          } else if (*number == 0) {
            // A leading zero is refused here, so "01" fails while "0" alone passes.
            return std::nullopt;
          } else {
            number = *number * 10 + digit;
          }
          if (*number > 255) return std::nullopt;
          ++i;
        }
        // Two decimal numbers share one piece: 192 then 168 gives 0xC0A8. The index moves on after
        // the second and the fourth.
        pieces[piece] = static_cast<uint16_t>(pieces[piece] * 0x100 + *number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (i < text.size() && text[i] == ':') {
      ++i;
      // A single colon at the end has no piece after it; "1::" passes because its second colon is
      // handled at the top of the loop.
      if (i >= text.size()) return std::nullopt;
    } else if (i < text.size()) {
      return std::nullopt;
    }
    pieces[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after the gap to the end, last one first, leaving zeros between. For
    // "::1", piece is 2 and compress is 1, so one swap takes the 1 from index 1 to index 7.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // The longest run of two or more zero pieces is written as "::".
  size_t best_start = 8, best_length = 1;
  for (size_t start = 0; start < 8;) {
    size_t end = start;
    while (end < 8 && pieces[end] == 0) ++end;
    // Strictly greater keeps the first of two equally long runs, and starting from a length of 1
    // leaves a lone zero written out. With no such run best_start stays 8, which no index reaches.
    if (end - start > best_length) {
      best_start = start;
      best_length = end - start;
    }
    start = end == start ? start + 1 : end;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (size_t p = 0; p < 8; ++p) {
    if (ignore_zero && pieces[p] == 0) continue;
    ignore_zero = false;
    if (p == best_start) {
      // After an earlier piece one colon is already written, so one more completes the pair; at
      // the very start both are needed.
      out += p == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%x", pieces[p]);
    out += buffer;
    if (p != 7) out += ':';
  }
  return out + "]";
}

// One part of an IPv4 host in decimal, 0x hexadecimal or 0 octal; none when it is not a number.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked after each digit, which keeps a long run of digits from overflowing the 64 bits. The
    // exact limit depends on the number of parts and is applied in serialize_ipv4.
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // already too large for any form
  }
  return value;
}

// Decides whether the host must be an IPv4 address. One trailing dot is ignored, and all-digit
// labels count even when ipv4_number would refuse them, so "a.08" becomes an error instead of a
// domain name.
bool ends_in_a_number(const std::string& host) {
  std::string_view view = host;
  if (!view.empty() && view.back() == '.') view.remove_suffix(1);
  size_t dot = view.rfind('.');
  std::string_view last = dot == std::string_view::npos ? view : view.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return true;
  }
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

Outcome<std::string> serialize_ipv4(const std::string& host) {
  std::vector<std::string_view> parts;
  std::string_view view = host;
  size_t start = 0;
  for (size_t i = 0; i <= view.size(); ++i) {
    if (i == view.size() || view[i] == '.') {
      parts.push_back(view.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return fail("its host is not an IPv4 address");
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return fail("its host is not an IPv4 address");
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("its host is not an IPv4 address");
  }
  // The last part fills all the bytes the others leave: four parts allow it 255, two allow it 2^24
  // - 1. So "127.1" is 1 + (127 << 24), written 127.0.0.1.
  uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("its host is not an IPv4 address");
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char buffer[20];
  std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", unsigned(address >> 24), unsigned((address >> 16) & 255),
                unsigned((address >> 8) & 255), unsigned(address & 255));
  return std::string(buffer);
}

Outcome<std::string> domain_to_ascii(const std::string& decoded) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) return fail("its host could not be read");
  std::string out(decoded.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna, decoded.data(), static_cast<int32_t>(decoded.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  // Only the errors the URL standard counts: it does not check hyphens or label lengths.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                           UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports a bad name in info.errors and its own trouble, such as a full buffer, in status,
  // so both are tested before length is used.
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return fail("its host is not a valid domain name");
  out.resize(static_cast<size_t>(length));
  return out;
}

Outcome<std::string> parse_host(std::string_view text) {
  if (text.empty()) return fail("it has no host");
  if (text.front() == '[') {
    if (text.back() != ']') return fail("its IPv6 host is not closed with \"]\"");
    auto address = serialize_ipv6(text.substr(1, text.size() - 2));
    if (!address) return fail("its host is not an IPv6 address");
    return *address;
  }
  // Decoding comes before the mapping and the character check, so "ex%61mple.com" equals
  // "example.com" and an escaped "/" is refused like a plain one.
  std::string decoded = percent_decode(text);
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return ascii;
  std::string host = lower(ascii.take());
  if (host.empty()) return fail("it has no host");
  static const std::string_view forbidden("\x7f #%/:<>?@[\\]^|", 17);
  for (unsigned char c : host) {
    if (c < 0x20 || forbidden.find(static_cast<char>(c)) != std::string_view::npos) {
      return fail("its host holds a character no host may hold");
    }
  }
  // Tested after the mapping, which has by now turned full-width digits into ASCII ones.
  if (ends_in_a_number(host)) return serialize_ipv4(host);
  return host;
}

// Resolves "." and ".." segments (also in their percent-encoded forms) of a path that starts with "/".
std::string normalise_path(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 1;
  bool last_was_dot = false;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string segment = lower(path.substr(start, i - start));
    bool single = segment == "." || segment == "%2e";
    bool twin = segment == ".." || segment == ".%2e" || segment == "%2e." || segment == "%2e%2e";
    last_was_dot = single || twin;
    // ".." at the root has nothing to remove and is dropped. Empty segments are kept, so "/a//b"
    // keeps both slashes.
    if (twin) {
      if (!segments.empty()) segments.pop_back();
    } else if (!single) {
      segments.push_back(path.substr(start, i - start));
    }
    start = i + 1;
  }
  // A final dot segment names a directory, so an empty segment keeps the closing slash: "/a/b/.."
  // gives "/a/".
  if (last_was_dot) segments.emplace_back();
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out.empty() ? "/" : out;
}

}  // namespace

// A query or fragment that is present but empty keeps its "?" or "#", since only absence leaves
// the mark out.
std::string WebUrl::serialize() const {
  std::string out = scheme + "://";
  if (has_userinfo()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Outcome<WebUrl> parse_web_url(std::string_view given) {
  // Leading and trailing controls and spaces are dropped, tabs and line breaks anywhere removed.
  while (!given.empty() && c0_or_space(static_cast<unsigned char>(given.front()))) given.remove_prefix(1);
  while (!given.empty() && c0_or_space(static_cast<unsigned char>(given.back()))) given.remove_suffix(1);
  std::string text;
  for (char c : given) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }

  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return fail("it is not an absolute URL");
  }
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return fail("it is not an absolute URL");
    }
  }
  WebUrl url;
  url.scheme = lower(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return fail("its scheme is not http or https");

  // Browsers read a backslash as a slash in these schemes, and any number of them before the host.
  size_t at = colon + 1;
  while (at < text.size() && (text[at] == '/' || text[at] == '\\')) ++at;
  size_t authority_end = text.find_first_of("/\\?#", at);
  if (authority_end == std::string::npos) authority_end = text.size();
  std::string authority = text.substr(at, authority_end - at);

  // The last "@" ends the userinfo and earlier ones are encoded into it: "a@b@host" gives the user
  // name "a%40b" and the host "host".
  size_t last_at = authority.rfind('@');
  if (last_at != std::string::npos) {
    std::string userinfo = authority.substr(0, last_at);
    authority = authority.substr(last_at + 1);
    size_t split = userinfo.find(':');
    static const std::string_view userinfo_set = " \"#<>?`{}/:;=@[\\]^|";
    url.username = percent_encode(userinfo.substr(0, split), userinfo_set);
    if (split != std::string::npos) url.password = percent_encode(userinfo.substr(split + 1), userinfo_set);
  }

  std::string host_text = authority;
  std::string port_text;
  size_t bracket_end = authority.rfind(']');
  size_t port_colon = authority.rfind(':');
  // A colon counts as the port's only after the closing bracket, so "[::1]" has no port and
  // "[::1]:8080" has 8080.
  if (port_colon != std::string::npos && (bracket_end == std::string::npos || port_colon > bracket_end)) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  auto host = parse_host(host_text);
  if (!host) return fail(host.error());
  url.host = host.take();
  if (!port_text.empty()) {
    if (!std::all_of(port_text.begin(), port_text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return fail("its port is not a number");
    }
    size_t first = port_text.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : port_text.substr(first);
    // Leading zeros are already gone, so more than five digits is out of range. Testing the length
    // first also keeps std::stoul from throwing on a huge number.
    if (digits.size() > 5 || std::stoul(digits) > 65535) return fail("its port is out of range");
    auto port = static_cast<uint16_t>(std::stoul(digits));
    uint16_t default_port = url.scheme == "https" ? 443 : 80;
    if (port != default_port) url.port = port;
  }

  std::string rest = text.substr(authority_end);
  // The fragment is cut off before the query is looked for, because a "?" after the "#" belongs to
  // the fragment.
  size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), " \"<>`");
    rest.resize(hash);
  }
  size_t question = rest.find('?');
  if (question != std::string::npos) {
    url.query = percent_encode(rest.substr(question + 1), " \"#<>'");
    rest.resize(question);
  }
  // Done once query and fragment are gone, so backslashes in those are not turned into slashes.
  std::replace(rest.begin(), rest.end(), '\\', '/');
  if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
  // normalise_path needs the leading slash ensured above. Encoding leaves "%2e" intact, so it can
  // still be recognised as a dot.
  url.path = normalise_path(percent_encode(rest, " \"#<>?`{}"));
  return url;
}

}  // namespace brevora
