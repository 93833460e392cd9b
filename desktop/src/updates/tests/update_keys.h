#pragma once
// Keys and signatures made at test time with Debian's minisign, in the forms the updater reads.
#include <filesystem>
#include <string>

namespace brevora::testing {

class MinisignKeys {
 public:
  //! Makes a password-less key pair in `dir`; `name` tells pairs apart.
  MinisignKeys(const std::filesystem::path& dir, const std::string& name);
  //! Standard base64 of the public-key file, as the program's settings hold it.
  std::string public_key() const;
  //! Signs `bytes` and answers standard base64 of the signature file.
  std::string sign(const std::string& bytes, const std::string& trusted_comment, bool legacy = false) const;

 private:
  std::filesystem::path dir_;
  std::string name_;
};

std::string to_base64(const std::string& bytes);
std::string from_file(const std::filesystem::path& path);

}  // namespace brevora::testing
