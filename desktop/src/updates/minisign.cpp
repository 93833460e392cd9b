// Minisign verification over OpenSSL's Ed25519 and BLAKE2b-512.
#include "updates/minisign.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

namespace brevora {

namespace {

// Decodes an update's base64 key and signature files, splits them into lines and runs two Ed25519
// checks in turn. The first covers the installer bytes or their hash, the second covers the first
// signature together with the trusted comment. Both must pass before the comment is searched for
// the version, so the version is read from text the key holder signed. Failure travels as an
// absent value in the helpers and as a sentence from verify_minisign, where an empty string means
// success. Lines are views into the decoded file, which has to outlive them.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

// The returned views point into `text`. A final newline adds no extra line, so "a\nb\n" gives two,
// while blank lines in the middle are kept and callers can rely on fixed line positions.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    lines.push_back(trim_line(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Reads exactly 32 bytes at `pk` and 64 at `sig` without checking, so callers verify those lengths
// first. Ed25519 does its own hashing, hence the null digest and the single call over the whole
// message. Anything but 1 counts as a failure, which covers both a mismatch and an OpenSSL error.
bool ed25519_verify(const unsigned char* pk, const unsigned char* sig, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk, 32), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Gives the 64 raw digest bytes, not hex, since those bytes are themselves the message that a
// prehashed signature signs.
std::optional<std::string> blake2b512(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<char*>(digest), len);
}

// Matches only between whitespace or the text's ends. Looking for "version:0.8.0" in
// "version:0.8.01 version:0.8.0", the hit at 0 ends before a '1' and is passed over, and the one
// at 15 is accepted.
bool has_word(std::string_view text, std::string_view word) {
  std::size_t at = 0;
  while ((at = text.find(word, at)) != std::string_view::npos) {
    bool starts = at == 0 || std::isspace(static_cast<unsigned char>(text[at - 1]));
    std::size_t end = at + word.size();
    bool ends = end == text.size() || std::isspace(static_cast<unsigned char>(text[end]));
    if (starts && ends) return true;
    at = end;
  }
  return false;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // The upper bound keeps the length within the int that EVP_DecodeBlock takes, and the non-empty
  // multiple of four makes the look at the last two characters below valid.
  if (text.empty() || text.size() % 4 != 0 || text.size() > (1u << 30)) return std::nullopt;
  // EVP_DecodeBlock skips whitespace around its input, so characters outside the alphabet are
  // refused here; a trailing newline makes the text invalid.
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return std::nullopt;
  }
  std::string out(text.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes. "QQ==" decodes to n = 3 with two padding
  // characters, which leaves the one byte 'A'.
  std::size_t padding = (text.back() == '=') + (text[text.size() - 2] == '=');
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::optional<MinisignKey> parse_minisign_key(std::string_view base64_key_file) {
  auto file = decode_base64(base64_key_file);
  if (!file) return std::nullopt;
  auto lines = split_lines(*file);
  if (lines.size() < 2) return std::nullopt;
  auto raw = decode_base64(lines[1]);
  // The 42 bytes are a 2-byte algorithm mark, an 8-byte key id and the 32-byte key. The size is
  // tested first because the copies below read at fixed offsets.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

std::string verify_minisign(const MinisignKey& key, std::string_view signature_file_b64, std::string_view bytes,
                            std::string_view version) {
  auto file = decode_base64(signature_file_b64);
  if (!file) return "the signature is not base64 text";
  auto lines = split_lines(*file);
  static constexpr std::string_view trusted_lead = "trusted comment: ";
  if (lines.size() < 4 || lines[2].substr(0, trusted_lead.size()) != trusted_lead) {
    return "the signature is not a minisign signature file";
  }
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // 74 bytes are the 2-byte algorithm mark, the 8-byte key id and the 64-byte signature; the
  // global signature is a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return "the signature is not a minisign signature";
  // The marks differ only in case: "ED" signs the BLAKE2b-512 digest, "Ed" the bytes themselves.
  bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) return "the signature uses an unknown algorithm";
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return "the signature was made with another key";
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  std::string signed_message;
  if (prehashed) {
    auto digest = blake2b512(bytes);
    if (!digest) return "the installer could not be hashed";
    signed_message = *digest;
  }
  if (!ed25519_verify(key.public_key.data(), sig_bytes, prehashed ? std::string_view(signed_message) : bytes)) {
    return "the signature does not match the installer";
  }
  std::string_view trusted = lines[2].substr(trusted_lead.size());
  // The global signature covers the 64 signature bytes followed by the comment without its lead,
  // which ties the comment to this one signature: a comment taken from another signature file
  // fails here.
  std::string global_message(sig->data() + 10, 64);
  global_message.append(trusted);
  if (!ed25519_verify(key.public_key.data(), reinterpret_cast<const unsigned char*>(global->data()), global_message)) {
    return "the signature's trusted comment was altered";
  }
  if (!has_word(trusted, "version:" + std::string(version))) {
    return "signed versions required: the signature does not name version " + std::string(version);
  }
  return {};
}

}  // namespace brevora
