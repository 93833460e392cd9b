#pragma once
// The update's installer: a gzip-compressed tar archive of a whole installed tree. It is unpacked
// only after its signature was checked, and even then every entry must stay inside the folder it
// is unpacked into: no absolute path, no "..", no link that points out of the tree (a link may
// only name a place below its own folder), nothing but files, folders and such links.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"

namespace brevora {

namespace fs = std::filesystem;

struct ArchiveEntry {
  enum class Kind { file, folder, link };
  Kind kind = Kind::file;
  std::string path;  // relative, "/"-separated, without "." or ".." components
  unsigned mode = 0644;
  std::string data;  // a file's bytes, or a link's target
};

// The entries of a gzip-compressed ustar archive, or why it cannot be unpacked safely.
Outcome<std::vector<ArchiveEntry>> read_update_archive(std::string_view gzip_bytes,
                                                       std::uint64_t unpacked_cap = std::uint64_t{1} << 31);

// Writes the entries into `folder`, which exists and is empty.
Done unpack_update_archive(const std::vector<ArchiveEntry>& entries, const fs::path& folder);

}  // namespace brevora
