#pragma once
// The shell log "app.log" and the tailing of the three log files into the log buffer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "logs/redact.h"
#include "outcome.h"

namespace brevora {

namespace fs = std::filesystem;
class LogBuffer;

inline constexpr uintmax_t kShellLogRotateBytes = 5242880;
inline constexpr size_t kLogReadLimit = 1747626;

// "[stamp] message\n" with line breaks normalised; the stamp is local RFC 3339 time.
std::string shell_log_entry(const std::string& stamp, const std::string& message);
std::string local_stamp_now();
void append_log_line(const fs::path& server_log_path, const std::string& message);

fs::path server_log_path(const std::optional<fs::path>& config_directory, const fs::path& temporary_directory);

struct LogSource {
  std::string name;
  fs::path file;
};
std::vector<LogSource> log_sources(const fs::path& server_log_path);

struct NewLogBytes {
  std::string text;
  uint64_t offset = 0;
  bool continues = false;  // the text follows the recorded offset directly
};
Outcome<NewLogBytes> read_new_log_bytes(const fs::path& path, bool known, uint64_t offset, size_t limit);

struct LogChunk {
  std::string source;
  std::string text;
};
std::string merge_log_chunks(const std::vector<LogChunk>& chunks,
                             const std::function<std::string(const std::string&)>& last_stamp);

// What the tailer keeps of each file between polls: where it stopped, and the end of the line it
// read last, which a secret may continue from.
struct LogTail {
  std::map<fs::path, uint64_t> offsets;
  std::map<fs::path, LineRedactor> redactors;
};

// One poll of the three files; the tail belongs to the tailer.
void tail_logs_once(const fs::path& server_log_path, LogTail& tail, LogBuffer& buffer);

// The tailer's loop: every interval, the current server log path is asked for and polled.
void tail_logs(const std::function<fs::path()>& current_server_log_path, LogBuffer& buffer,
               const std::atomic<bool>& stop, std::chrono::milliseconds interval = std::chrono::milliseconds(500));

}  // namespace brevora
