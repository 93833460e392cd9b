// Loaded into the program under test (LD_PRELOAD) to stand for a disk that fills up while a save
// is being copied: writes into a save's temporary file (".{name}.part") fail with "Input/output
// error" once BREVORA_TEST_PART_BYTES bytes have gone into such files. Every other write passes
// through untouched, in the program and in the web view's processes alike.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

bool is_a_part_file(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  std::string path(target, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return name.size() > 6 && name[0] == '.' && name.find(".part") != std::string::npos;
}

std::atomic<size_t> part_bytes{0};

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  static const WriteFn real = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
  static const char* limit_text = std::getenv("BREVORA_TEST_PART_BYTES");
  if (!limit_text || !is_a_part_file(fd)) return real(fd, bytes, size);
  const size_t limit = std::strtoul(limit_text, nullptr, 10);
  const size_t before = part_bytes.load();
  if (before >= limit) {
    errno = EIO;
    return -1;
  }
  ssize_t n = real(fd, bytes, std::min(size, limit - before));
  if (n > 0) part_bytes += static_cast<size_t>(n);
  return n;
}
