// Reading and unpacking the update archive.
#include "updates/update_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace brevora {
namespace {

// Turns a gzip-compressed tar first into a list of entries in memory and then into a tree on disk.
// read_update_archive() inflates the whole input under a cap, walks it in blocks of this size, and
// checks each header, path, link and type before it returns, so one bad entry refuses the archive
// before anything is written. unpack_update_archive() does not repeat those checks and must be
// given entries that came from the reader. It writes them in archive order and stops at the first
// error, leaving what it has already made.
constexpr std::size_t kBlock = 512;

Outcome<std::string> gunzip(std::string_view bytes, std::uint64_t cap) {
  z_stream s{};
  // 15 is the largest window zlib has, and adding 16 makes it accept a gzip wrapper only.
  if (inflateInit2(&s, 15 + 16) != Z_OK) return fail("the update is not a readable archive: no decompressor");
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[1 << 16];
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    s.next_out = reinterpret_cast<Bytef*>(buffer);
    s.avail_out = sizeof buffer;
    status = inflate(&s, Z_NO_FLUSH);
    // Empty input ends here as well, since inflate reports an error when it can make no progress.
    if (status != Z_OK && status != Z_STREAM_END) {
      inflateEnd(&s);
      return fail("the update is not a readable archive: it is not gzip data");
    }
    out.append(buffer, sizeof buffer - s.avail_out);
    // Checked after each buffer, so out never passes the cap by more than 64 KiB before the
    // archive is refused.
    if (out.size() > cap) {
      inflateEnd(&s);
      return fail("the update is not a readable archive: it unpacks to more than the updater accepts");
    }
    // Room left in the buffer with no input left means inflate is waiting for bytes that will not
    // come. A full buffer may only mean more output is pending, so the loop goes round again.
    if (status == Z_OK && s.avail_in == 0 && s.avail_out != 0) {
      inflateEnd(&s);
      return fail("the update is not a readable archive: it ends early");
    }
  }
  inflateEnd(&s);
  return out;
}

// A value that fills its field has no closing NUL: find() then gives npos and substr() takes the
// full length, such as a name of exactly 100 characters.
std::string field(const char* header, std::size_t offset, std::size_t length) {
  std::string_view v(header + offset, length);
  auto end = v.find('\0');
  return std::string(v.substr(0, end));
}

// Skips leading NULs and spaces and stops at the first one after a digit, so "0000644" followed by
// a NUL gives 420. A blank field is a failure, not zero.
bool octal(const char* header, std::size_t offset, std::size_t length, std::uint64_t& value) {
  value = 0;
  bool digits = false;
  for (std::size_t i = 0; i < length; ++i) {
    char c = header[offset + i];
    if (c == '\0' || c == ' ') {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '7') return false;
    // Up to this bound, value * 8 leaves the low three bits free for a digit of at most 7, so
    // neither step can overflow.
    if (value > (UINT64_MAX >> 3)) return false;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    digits = true;
  }
  return digits;
}

bool checksum_matches(const char* header) {
  std::uint64_t stored = 0;
  if (!octal(header, 148, 8, stored)) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The tar checksum is taken as if its own eight bytes were spaces. The bytes are summed
    // unsigned, or those above 127 would count as negative.
    sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(header[i]);
  }
  return sum == stored;
}

// The path's components without "." and empty ones; a failure for "..".
Outcome<std::string> clean_relative(const std::string& shown, const std::string& path) {
  // "./usr//bin/" becomes "usr/bin", and "." becomes an empty string, which the caller has to
  // handle.
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    // The end of the path acts as a last slash; start then lands past the end and the loop stops.
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail("the update holds a path that leaves its folder: " + shown);
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace

Outcome<std::vector<ArchiveEntry>> read_update_archive(std::string_view gzip_bytes, std::uint64_t unpacked_cap) {
  auto unpacked = gunzip(gzip_bytes, unpacked_cap);
  if (!unpacked) return fail(unpacked.error());
  const std::string& tar = unpacked.value();
  std::vector<ArchiveEntry> entries;
  std::size_t at = 0;
  while (true) {
    if (at + kBlock > tar.size()) return fail("the update is not a readable archive: it ends early");
    const char* header = tar.data() + at;
    // One block of zeros ends the archive, and whatever follows it is not read.
    if (std::all_of(header, header + kBlock, [](char c) { return c == '\0'; })) break;
    if (!checksum_matches(header)) return fail("the update is not a readable archive: a header is damaged");
    std::string name = field(header, 0, 100);
    if (std::string_view(header + 257, 5) == "ustar") {
      std::string prefix = field(header, 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    std::uint64_t size = 0, mode = 0;
    if (!octal(header, 124, 12, size)) return fail("the update is not a readable archive: a size is damaged");
    // An unreadable mode is not fatal, unlike a size, which is needed to find the next header.
    if (!octal(header, 100, 8, mode)) mode = 0644;
    const char type = header[156];
    at += kBlock;
    // Compared with what remains rather than added to at, so a huge size cannot wrap around.
    if (size > tar.size() - at) return fail("the update is not a readable archive: it ends early");
    std::string_view data(tar.data() + at, size);
    // Data is padded to whole blocks: 700 bytes advance by (700 + 511) / 512 * 512 = 1024. If the
    // padding is cut off, at passes the end and the next round reports it.
    at += (size + kBlock - 1) / kBlock * kBlock;

    // This must come before clean_relative(), which drops empty components and would turn "/etc/x"
    // into "etc/x".
    if (!name.empty() && name[0] == '/') return fail("the update holds an absolute path: " + name);
    auto path = clean_relative(name, name);
    if (!path) return fail(path.error());
    ArchiveEntry entry;
    entry.path = path.value();
    // Drops the setuid, setgid and sticky bits.
    entry.mode = static_cast<unsigned>(mode & 0777);
    // Old tar archives mark a regular file with a NUL.
    if (type == '0' || type == '\0') {
      entry.kind = ArchiveEntry::Kind::file;
      entry.data = std::string(data);
    } else if (type == '5') {
      entry.kind = ArchiveEntry::Kind::folder;
    } else if (type == '2') {
      entry.kind = ArchiveEntry::Kind::link;
      entry.data = field(header, 157, 100);
      // A link may only name a place below its own folder: with no "..", even chains of such
      // links cannot climb out of the tree.
      if (entry.data.empty() || entry.data[0] == '/' || !clean_relative(name, entry.data)) {
        return fail("the update holds a link that leaves its folder: " + name + " -> " + entry.data);
      }
    } else {
      // Hard links, devices and pax extension headers all end here, so the archive has to be
      // written as plain ustar.
      return fail("the update holds " + name + ", which is neither a file, a folder nor a link");
    }
    if (entry.path.empty()) {
      if (entry.kind == ArchiveEntry::Kind::folder) continue;  // the tree's own folder
      return fail("the update holds an entry without a name");
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

Done unpack_update_archive(const std::vector<ArchiveEntry>& entries, const fs::path& folder) {
  for (const auto& entry : entries) {
    fs::path target = folder / entry.path;
    std::error_code error;
    // The archive may list a file without listing its folders first.
    fs::create_directories(target.parent_path(), error);
    if (error) return fail("could not make the folder of " + entry.path + ": " + error.message());
    // Group and others never get to write into the installed tree.
    const mode_t mode = static_cast<mode_t>(entry.mode & 0755);
    switch (entry.kind) {
      case ArchiveEntry::Kind::folder:
        // The owner keeps full access so that later entries can be written inside. A folder
        // already made as some entry's parent is accepted and keeps its mode.
        if (::mkdir(target.c_str(), mode | 0700) != 0 && errno != EEXIST) {
          return fail("could not make " + entry.path + ": " + platform::last_os_error());
        }
        break;
      case ArchiveEntry::Kind::link:
        if (::symlink(entry.data.c_str(), target.c_str()) != 0) {
          return fail("could not make " + entry.path + ": " + platform::last_os_error());
        }
        break;
      case ArchiveEntry::Kind::file: {
        // O_EXCL makes a path listed twice fail instead of overwriting the first file, and no link
        // at that name is followed.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode | 0600);
        if (fd < 0) return fail("could not write " + entry.path + ": " + platform::last_os_error());
        std::size_t written = 0;
        while (written < entry.data.size()) {
          ssize_t n = ::write(fd, entry.data.data() + written, entry.data.size() - written);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            // Read before close(), which may change errno.
            std::string why = platform::last_os_error();
            ::close(fd);
            return fail("could not write " + entry.path + ": " + why);
          }
          written += static_cast<std::size_t>(n);
        }
        // Some file systems report a failed write only on closing.
        if (::close(fd) != 0) return fail("could not write " + entry.path + ": " + platform::last_os_error());
        break;
      }
    }
  }
  return {};
}

}  // namespace brevora
