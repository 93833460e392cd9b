// Drives the minisign command-line tool for the updater's tests.
#include "updates/tests/update_keys.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/test_ca.hpp"

namespace brevora::testing {

namespace fs = std::filesystem;

// Runs the minisign tool on files in a test's folder and returns what it wrote as base64 text. The
// constructor makes the key pair that public_key and sign later read from disk, so the folder must
// outlive the object.
std::string to_base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, and one more for the zero byte
  // EVP_EncodeBlock adds; resize drops that again.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string from_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

MinisignKeys::MinisignKeys(const fs::path& dir, const std::string& name) : dir_(dir), name_(name) {
  auto pub = (dir_ / (name_ + ".pub")).string();
  auto sec = (dir_ / (name_ + ".key")).string();
  // Arguments are separated by newlines, so a path may hold spaces but no newline.
  if (brevora_fake::RunQuietly("minisign", "-G\n-W\n-p\n" + pub + "\n-s\n" + sec) != 0) {
    throw std::runtime_error("minisign could not make a key pair");
  }
}

std::string MinisignKeys::public_key() const { return to_base64(from_file(dir_ / (name_ + ".pub"))); }

std::string MinisignKeys::sign(const std::string& bytes, const std::string& trusted_comment, bool legacy) const {
  auto file = dir_ / (name_ + "-signed.bin");
  // The unnamed stream closes at the end of this statement, so the bytes are on disk before
  // minisign opens the file.
  std::ofstream(file, std::ios::binary) << bytes;
  auto sig = file.string() + ".minisig";
  std::string args = "-S\n";
  if (legacy) args += "-l\n";
  args += "-s\n" + (dir_ / (name_ + ".key")).string() + "\n-t\n" + trusted_comment + "\n-x\n" + sig + "\n-m\n" +
          file.string();
  if (brevora_fake::RunQuietly("minisign", args) != 0) throw std::runtime_error("minisign could not sign");
  return to_base64(from_file(sig));
}

}  // namespace brevora::testing
