#pragma once
// Checks an update's minisign signature with OpenSSL: the Ed25519 signature over the installer
// (prehashed with BLAKE2b-512, or the legacy form over the raw bytes), the key id, and the global
// signature over the trusted comment, which must name the version being installed so that a
// validly signed older build cannot be replayed as a newer one.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace brevora {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

// The key as the program's settings hold it: standard base64 of the two-line public-key file.
// Absent when it is not such a key.
std::optional<MinisignKey> parse_minisign_key(std::string_view base64_key_file);

// Empty when `signature_file_b64` (standard base64 of the four-line signature file) is a valid
// signature of `bytes` by `key` whose trusted comment holds the word "version:<version>";
// otherwise a short sentence naming which check failed.
std::string verify_minisign(const MinisignKey& key, std::string_view signature_file_b64, std::string_view bytes,
                            std::string_view version);

// Standard base64 with padding; absent for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace brevora
