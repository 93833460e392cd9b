/*
 * Callers feed whole lines in and read pages of copied entries out, so a page stays valid after
 * the buffer trims its originals.
 */
#pragma once
// The merged in-memory log view of the server, shell and app sources, bounded by bytes.
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brevora {

struct LogEntry {
  // Assigned by `push`; a value set by the caller is overwritten.
  uint64_t sequence = 0;
  std::string source;
  std::string stamp;
  std::string message;

  bool matches(const std::optional<std::string>& needle) const;
};

// `stamp` means arrival order: `page` does not compare the stamps.
enum class LogSort { stamp, source, message };

struct LogPage {
  std::vector<LogEntry> entries;
  // Counts entries that pass the filter before paging, while `total` counts all entries held.
  uint64_t matching = 0;
  uint64_t total = 0;
  bool more_before = false;
  bool anchor_lost = false;
};

inline constexpr size_t kLogBudgetBytes = 5242880;
// Limits growth by continuation lines; `push` does not apply it to a new entry.
inline constexpr size_t kLogEntryCapBytes = 262144;
inline constexpr const char* kTruncatedMarker = "\n  \u2026 (entry truncated)";

class LogBuffer {
 public:
  void append(const std::string& line);
  std::string last_stamp(const std::string& source) const;
  void push(LogEntry entry);
  LogPage page(const std::optional<std::string>& needle, LogSort sort, bool descending, std::optional<uint64_t> before,
               std::optional<uint64_t> after, size_t limit) const;
  size_t byte_total() const;

 private:
  // Drops the oldest entries while over budget, but leaves at least `keep` of those present.
  void trim(size_t keep);  // caller holds the lock

  mutable std::mutex mutex_;
  std::deque<LogEntry> entries_;
  // Sum of the source, stamp and message sizes of the entries held.
  size_t bytes_ = 0;
  uint64_t next_sequence_ = 0;
};

nlohmann::ordered_json to_json(const LogEntry& entry);

// The body of the log view's page request.
nlohmann::ordered_json read_log_page(const LogBuffer& buffer, const std::string& log_directory,
                             const std::optional<std::string>& search, std::optional<LogSort> sort, bool descending,
                             std::optional<uint64_t> before, std::optional<uint64_t> after,
                             std::optional<uint64_t> limit);

}  // namespace brevora
