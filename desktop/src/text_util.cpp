/*
 * Checks, trims, lower-cases, shortens and quotes UTF-8 text held in plain byte strings. Where the
 * meaning of a character matters, ICU decodes it; the shortening functions only look for bytes of
 * the form 10xxxxxx, which continue a character. Each function is independent, keeps no state and
 * returns its result as a new value.
 */
#include "text_util.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace brevora {

bool is_valid_utf8(std::string_view bytes) {
  int32_t i = 0;
  const int32_t length = static_cast<int32_t>(bytes.size());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  while (i < length) {
    UChar32 c;
    // U8_NEXT moves i past what it read and sets c negative for an ill-formed sequence, including
    // overlong forms and surrogates.
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  int32_t i = 0;
  const int32_t length = static_cast<int32_t>(bytes.size());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0) {
      // One replacement is added per ill-formed sequence and reading goes on after it, so "a",
      // 0xFF, "b" becomes "a", U+FFFD, "b".
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

namespace {

// Byte offset of the first character of `text` that is not Unicode white space.
int32_t leading_space_end(const uint8_t* data, int32_t length) {
  int32_t begin = 0;
  while (begin < length) {
    // Decodes on a copy of the offset, so begin moves only once the character is known to be white
    // space.
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(data, next, length, c);
    // An ill-formed sequence also ends the scan, so trimming never removes broken bytes.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  return begin;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = leading_space_end(data, length);
  int32_t end = length;
  // Stopping at begin covers text that is all white space: for three spaces both offsets are 3 and
  // the result is empty.
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(data, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string trim_start_unicode(std::string_view text) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = leading_space_end(data, static_cast<int32_t>(text.size()));
  return std::string(text.substr(static_cast<size_t>(begin)));
}

std::string lower_unicode(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would become a dotless i.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string trim_ascii(std::string_view text) {
  const char* spaces = " \t\n\r\f\v";
  size_t begin = text.find_first_not_of(spaces);
  // Without this return, substr would be given npos as its start and throw.
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(spaces);
  return std::string(text.substr(begin, end - begin + 1));
}

size_t utf8_floor(std::string_view text, size_t max_bytes) {
  if (max_bytes >= text.size()) return text.size();
  // text[cut] is the first byte left out; if it continues a character, the cut moves back to that
  // character's start. For "a" followed by C3 A9 and a limit of 2, text[2] is A9, so the cut
  // becomes 1.
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string first_chars(std::string_view text, size_t max_chars) {
  size_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Stops at the start of the next character, not right after counting the last one, so that
      // character's continuation bytes are kept.
      if (count == max_chars) break;
      ++count;
    }
    ++i;
  }
  return std::string(text.substr(0, i));
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  // Reading bytes as unsigned keeps those from 0x80 up out of the control range below, so UTF-8
  // text passes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace brevora
