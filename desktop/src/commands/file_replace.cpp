// Writing a chosen file whole beside it, then renaming it over the old one.
#include "commands/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace brevora {
namespace fs = std::filesystem;

namespace {

// 0 once all is written, else the error number.
int write_all(int fd, const char* data, size_t size, const FileSteps& steps) {
  while (size > 0) {
    ssize_t n = steps.write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// A new temporary file beside the destination, never one already there (an earlier save still
// running, or a file of the person's own): the next free name is taken.
platform::UniqueFd open_part_file(const fs::path& destination, fs::path& part, int& error) {
  const fs::path first = part_file_for(destination);
  error = EEXIST;
  for (int n = 1; n <= 100 && error == EEXIST; ++n) {
    part = n == 1 ? first : fs::path(first.string() + "-" + std::to_string(n));
    platform::UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.valid()) return fd;
    error = errno;
  }
  return platform::UniqueFd();
}

Failure replace_failure(const fs::path& destination, int error, bool had_a_file) {
  return fail(destination.string() + ": " + platform::os_error_text(error) +
              (had_a_file ? "; the file that was there is kept unchanged" : ""));
}

// Fills a temporary file through `fill` (0 or an error number), then puts it in place.
Done put_in_place(const fs::path& destination, const FileSteps& steps, const std::function<int(int fd)>& fill) {
  struct stat old {};
  const bool had_a_file = ::stat(destination.c_str(), &old) == 0;
  if (had_a_file && S_ISDIR(old.st_mode)) return replace_failure(destination, EISDIR, false);
  fs::path part;
  int error = 0;
  platform::UniqueFd fd = open_part_file(destination, part, error);
  if (!fd.valid()) return replace_failure(destination, error, had_a_file);
  // The replacement keeps the access the person gave the file it replaces.
  if (had_a_file && S_ISREG(old.st_mode)) (void)::fchmod(fd.get(), old.st_mode & 0777);
  error = fill(fd.get());
  if (error == 0 && ::fsync(fd.get()) != 0 && errno != EINVAL) error = errno;
  if (::close(fd.release()) != 0 && error == 0) error = errno;
  if (error == 0 && steps.rename(part.c_str(), destination.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(part.c_str());
    return replace_failure(destination, error, had_a_file);
  }
  // The rename itself reaches the disk with its folder.
  platform::UniqueFd folder(::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) (void)::fsync(folder.get());
  return {};
}

}  // namespace

fs::path part_file_for(const fs::path& destination) {
  return destination.parent_path() / ("." + destination.filename().string() + ".part");
}

Done replace_file_with_bytes(std::string_view bytes, const fs::path& destination, const FileSteps& steps) {
  return put_in_place(destination, steps,
                      [&](int fd) { return write_all(fd, bytes.data(), bytes.size(), steps); });
}

Done move_file_over(const fs::path& source, const fs::path& destination, const FileSteps& steps) {
  struct stat old {};
  if (::stat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)::chmod(source.c_str(), old.st_mode & 0777);
  if (steps.rename(source.c_str(), destination.c_str()) == 0) return {};
  if (errno != EXDEV) {
    const int error = errno;
    return replace_failure(destination, error, ::access(destination.c_str(), F_OK) == 0);
  }
  platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return fail(source.string() + ": " + platform::last_os_error());
  return put_in_place(destination, steps, [&](int fd) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return 0;
      if (int error = write_all(fd, buffer.data(), static_cast<size_t>(n), steps)) return error;
    }
  });
}

}  // namespace brevora
