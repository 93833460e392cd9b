/*
 * Finds the inline scripts of a page and turns script text into the quoted SHA-256 expressions a
 * content policy lists. Text is hashed after its line endings are unified, so a file saved with
 * CRLF gives the same expression as one saved with LF.
 */
#include "script_hash.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace brevora::ui_pack {

std::string normalise_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out.push_back('\n');
      // A CRLF pair yields one newline, a lone CR also one.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string sha256_source_expression(std::string_view text) {
  std::string normal = normalise_line_endings(text);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(normal.data(), normal.size(), digest, &digest_len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha-256 digest failed");
  }
  // Sized for the largest digest; the 32 bytes of SHA-256 become 44 characters.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int encoded_len = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), encoded_len) + "'";
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool has_src_attribute(std::string_view tag) {
  std::string t = lower(tag);
  for (std::size_t at = t.find("src"); at != std::string::npos; at = t.find("src", at + 1)) {
    // The blank required before the name keeps "data-src=" from counting, and the equals sign
    // after it rules out "srcset=".
    bool starts = at > 0 && std::isspace(static_cast<unsigned char>(t[at - 1]));
    std::size_t after = at + 3;
    while (after < t.size() && std::isspace(static_cast<unsigned char>(t[after]))) ++after;
    if (starts && after < t.size() && t[after] == '=') return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> found;
  // Lowering keeps the length, so offsets found here also fit html. The script text is cut from
  // html itself because the hash depends on letter case.
  std::string low = lower(html);
  std::size_t at = 0;
  while (at < low.size()) {
    std::size_t comment = low.find("<!--", at);
    std::size_t open = low.find("<script", at);
    if (open == std::string::npos) break;
    // A comment that opens before the next script is skipped whole, so scripts inside it are not
    // reported.
    if (comment != std::string::npos && comment < open) {
      std::size_t end = low.find("-->", comment + 4);
      if (end == std::string::npos) break;
      at = end + 3;
      continue;
    }
    char next = open + 7 < low.size() ? low[open + 7] : '\0';
    // Rejects longer tag names such as "<scripted>".
    if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) {
      at = open + 7;
      continue;
    }
    std::size_t tag_end = low.find('>', open);
    if (tag_end == std::string::npos) break;
    std::size_t close = low.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    if (!has_src_attribute(html.substr(open + 7, tag_end - open - 7))) {
      // Blanks and newlines around the code are kept, as they are part of what is hashed.
      found.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    at = close + 8;
  }
  return found;
}

}  // namespace brevora::ui_pack
