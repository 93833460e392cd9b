#pragma once
// Small text helpers shared by the desktop code.
#include <string>
#include <string_view>

namespace brevora {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Unicode white space removed at both ends.
std::string trim_unicode(std::string_view text);
std::string trim_start_unicode(std::string_view text);
// Unicode lower-casing.
std::string lower_unicode(std::string_view text);
// ASCII white space removed at both ends.
std::string trim_ascii(std::string_view text);
// The longest prefix of at most max_bytes that ends on a character boundary.
size_t utf8_floor(std::string_view text, size_t max_bytes);
// The first max_chars Unicode characters.
std::string first_chars(std::string_view text, size_t max_chars);
// Between double quotes, with quotes, backslashes and control characters escaped.
std::string quoted_text(std::string_view text);

}  // namespace brevora
