// Writes ustar headers and gzip by hand for the archive tests.
#include "updates/tests/tree_archive.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace brevora::testing {
namespace {

// Builds a tar archive in memory, header by header, and compresses it in one go. make_tar_gz joins
// the headers and padded file contents and passes the result to gzip; names and link targets go in
// unchecked, so hostile ones are possible. Numbers are stored as zero-padded octal text with a
// closing zero byte: mode 0644 in a field of 8 becomes 0000644.
void put_octal(char* at, std::size_t width, unsigned long long value) {
  std::snprintf(at, width, "%0*llo", static_cast<int>(width - 1), value);
}

std::string header(const TarItem& item) {
  std::string h(512, '\0');
  std::memcpy(h.data(), item.name.data(), std::min<std::size_t>(item.name.size(), 100));
  put_octal(&h[100], 8, item.mode);
  put_octal(&h[108], 8, 0);
  put_octal(&h[116], 8, 0);
  // A link's data goes into the link field below, so its size must be 0 or a reader would expect
  // content after the header.
  put_octal(&h[124], 12, item.type == '0' ? item.data.size() : 0);
  put_octal(&h[136], 12, 0);
  h[156] = item.type;
  if (item.type == '2') std::memcpy(&h[157], item.data.data(), std::min<std::size_t>(item.data.size(), 100));
  std::memcpy(&h[257], "ustar", 6);
  std::memcpy(&h[263], "00", 2);
  // The checksum is taken with its own field full of spaces, so this comes after the other fields
  // and before the sum.
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(&h[148], 8, "%06o", sum);
  return h;
}

std::string gzip(const std::string& raw) {
  z_stream s{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper.
  if (deflateInit2(&s, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  std::string out(deflateBound(&s, raw.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  s.avail_in = static_cast<uInt>(raw.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

}  // namespace

std::string make_tar_gz(const std::vector<TarItem>& items) {
  std::string raw;
  for (const auto& item : items) {
    raw += header(item);
    if (item.type == '0') {
      raw += item.data;
      // Fills up the last block: 15 bytes get 497 zeros, and the outer remainder keeps a full 512
      // from getting another block.
      raw.append((512 - item.data.size() % 512) % 512, '\0');
    }
  }
  // Two zero blocks mark the end of a tar archive.
  raw.append(1024, '\0');
  return gzip(raw);
}

std::vector<TarItem> small_tree(const std::string& version) {
  return {
      {"./", '5', "", 0755},
      {"./bin/", '5', "", 0755},
      {"./bin/brevora_desktop", '0', "#!/bin/sh\necho " + version + "\n", 0755},
      {"./bin/bundle-kind", '0', "installed-tree\n", 0644},
      {"./share/", '5', "", 0755},
      {"./share/brevora/", '5', "", 0755},
      {"./share/brevora/version", '0', version + "\n", 0644},
  };
}

}  // namespace brevora::testing
