#include "logs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

#include "logs/buffer.h"
#include "logs/redact.h"
#include "text_util.h"

namespace brevora {
namespace {

// Rotation and the write that follows it happen under one lock, so two writers can never both
// rename: a second rename would replace app.log.1 with a file of one entry and lose the old log.
std::mutex g_shell_log_mutex;

fs::path beside(const fs::path& server_log_path, const char* name) {
  fs::path folder = server_log_path.parent_path();
  return folder.empty() ? fs::path(name) : folder / name;
}

// The log's folder, made for this user alone: created 0700 where missing, and narrowed to 0700 when
// it is this user's and lets others in. A folder of another user is no place for this log.
bool private_folder(const fs::path& folder) {
  if (folder.empty()) return true;
  std::error_code error;
  fs::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), info.st_mode & 0700) != 0) return false;
  return true;
}

std::string normalise_breaks(const std::string& message) {
  std::string unified;
  unified.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r') {
      unified += '\n';
      if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
    } else {
      unified += message[i];
    }
  }
  std::string out;
  out.reserve(unified.size());
  for (char c : unified) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

}  // namespace

std::string local_stamp_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char body[32];
  std::strftime(body, sizeof body, "%Y-%m-%dT%H:%M:%S", &local);
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
  return std::string(body) + zone;
}

std::string shell_log_entry(const std::string& stamp, const std::string& message) {
  return "[" + stamp + "] " + normalise_breaks(message) + "\n";
}

void append_log_line(const fs::path& server_log_path, const std::string& message) {
  fs::path shell_log = beside(server_log_path, "app.log");
  std::error_code error;
  // What the tool and the local server say can hold secrets that redaction does not know of.
  if (!private_folder(shell_log.parent_path())) return;
  std::lock_guard<std::mutex> lock(g_shell_log_mutex);
  auto size = fs::file_size(shell_log, error);
  if (!error && size >= kShellLogRotateBytes) {
    fs::path old = shell_log;
    old += ".1";
    fs::rename(shell_log, old, error);
  }
  // Every entry is cleaned here as well, the program's own messages included: a text it passes on
  // (a server's answer, an address) can hold a secret however it came to be logged.
  std::string entry = shell_log_entry(local_stamp_now(), redact_secrets(message));
  int fd = ::open(shell_log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(fd, 0600);
  ssize_t written = ::write(fd, entry.data(), entry.size());
  (void)written;
  ::close(fd);
}

fs::path server_log_path(const std::optional<fs::path>& config_directory, const fs::path& temporary_directory) {
  if (config_directory) return *config_directory / "logs" / "apps-server.log";
  return temporary_directory / "brevora" / "logs" / "apps-server.log";
}

std::vector<LogSource> log_sources(const fs::path& server_log_path) {
  return {{"server", server_log_path}, {"shell", beside(server_log_path, "app.log")},
          {"app", beside(server_log_path, "apps.log")}};
}

Outcome<NewLogBytes> read_new_log_bytes(const fs::path& path, bool known, uint64_t offset, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return NewLogBytes{};
    return fail("could not open " + path.string());
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  off_t length = ::lseek(fd, 0, SEEK_END);
  if (length < 0) return fail("could not size " + path.string());
  uint64_t size = static_cast<uint64_t>(length);
  bool usable = known && offset <= size;
  uint64_t start = size > limit ? size - limit : 0;
  if (usable && offset > start) start = offset;
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return fail("could not seek in " + path.string());
  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("could not read " + path.string());
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  size_t last_lf = bytes.rfind('\n');
  size_t taken = last_lf == std::string::npos ? 0 : last_lf + 1;
  std::string text = utf8_lossy(std::string_view(bytes.data(), taken));
  uint64_t reference = usable ? offset : 0;
  if (start > reference) {
    size_t first_lf = text.find('\n');
    text = first_lf == std::string::npos ? std::string() : text.substr(first_lf + 1);
  }
  return NewLogBytes{text, start + taken, usable && start == offset};
}

std::string merge_log_chunks(const std::vector<LogChunk>& chunks,
                             const std::function<std::string(const std::string&)>& last_stamp) {
  struct Listed {
    std::string key;
    size_t number;
    std::string text;
  };
  std::vector<Listed> listed;
  size_t number = 0;
  for (const auto& chunk : chunks) {
    std::string key = last_stamp(chunk.source);
    size_t start = 0;
    while (start < chunk.text.size()) {
      size_t end = chunk.text.find('\n', start);
      if (end == std::string::npos) end = chunk.text.size();
      std::string line = chunk.text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '[') key = line.substr(0, line.find(']'));
      listed.push_back(Listed{key, number++, chunk.source + "  " + line});
      start = end + 1;
    }
  }
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.key < b.key; });
  std::string merged;
  for (const auto& item : listed) merged += item.text + "\n";
  return merged;
}

void tail_logs_once(const fs::path& server_log_path, LogTail& tail, LogBuffer& buffer) {
  std::vector<LogChunk> chunks;
  for (const auto& source : log_sources(server_log_path)) {
    auto known = tail.offsets.find(source.file);
    auto read = read_new_log_bytes(source.file, known != tail.offsets.end(),
                                   known != tail.offsets.end() ? known->second : 0, kLogReadLimit);
    if (!read) continue;
    tail.offsets[source.file] = read.value().offset;
    const std::string& text = read.value().text;
    if (text.empty()) continue;
    // The files are written by the local server and the apps as well as by this program: what they
    // say is hidden the same way as the tool's own error output, line by line in the file's order,
    // before the three files are merged.
    LineRedactor& redactor = tail.redactors[source.file];
    if (!read.value().continues) redactor.Reset();
    std::string hidden;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      hidden += redactor.Next(line) + "\n";
      start = end + 1;
    }
    chunks.push_back(LogChunk{source.name, hidden});
  }
  if (chunks.empty()) return;
  std::string merged = merge_log_chunks(chunks, [&](const std::string& source) { return buffer.last_stamp(source); });
  size_t start = 0;
  while (start < merged.size()) {
    size_t end = merged.find('\n', start);
    if (end == std::string::npos) end = merged.size();
    std::string line = merged.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    buffer.append(line);
    start = end + 1;
  }
}

void tail_logs(const std::function<fs::path()>& current_server_log_path, LogBuffer& buffer,
               const std::atomic<bool>& stop, std::chrono::milliseconds interval) {
  LogTail tail;
  while (!stop.load()) {
    std::this_thread::sleep_for(interval);
    if (stop.load()) break;
    tail_logs_once(current_server_log_path(), tail, buffer);
  }
}

}  // namespace brevora
