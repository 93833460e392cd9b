#pragma once
// Script hashes admitted by the page's content security policy. Browsers hash the script text
// after the document's line endings are normalised, so the stored bytes (which may keep CR LF)
// are not what gets hashed.
#include <string>
#include <string_view>
#include <vector>

namespace brevora::ui_pack {

// CR LF and a lone CR both become LF.
std::string normalise_line_endings(std::string_view text);

// "'sha256-<standard base64 of the digest>'" over the LF-normalised text: 53 characters.
std::string sha256_source_expression(std::string_view text);

// The text between the opening and closing tags of every script element without a src
// attribute, in document order. Comments are skipped so a commented-out script is not admitted.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace brevora::ui_pack
