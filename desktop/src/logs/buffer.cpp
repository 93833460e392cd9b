/*
 * Keeps recent log lines in one bounded queue and serves them as filtered, sorted JSON pages.
 * `append` splits a merged line into source, stamp and message; a stamped line becomes a new entry
 * through `push`, while an unstamped one continues the newest entry or inherits the last stamp of
 * its source. `trim` drops entries from the old end once the byte count passes the budget. One
 * non-recursive mutex guards the queue, the count and the sequence numbers, so `push`,
 * `last_stamp` and `page` must not be called with it held.
 */
#include "logs/buffer.h"

#include <algorithm>

#include "text_util.h"

namespace brevora {
namespace {

// Counts text only, not the struct itself. `push` adds this amount and `trim` subtracts it, so a
// text changed in between must correct `bytes_` by the difference.
size_t entry_bytes(const LogEntry& entry) { return entry.source.size() + entry.stamp.size() + entry.message.size(); }

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// The needle must already be lower case, since only the fields are folded here.
bool LogEntry::matches(const std::optional<std::string>& needle) const {
  if (!needle) return true;
  return lower_unicode(source).find(*needle) != std::string::npos ||
         lower_unicode(stamp).find(*needle) != std::string::npos ||
         lower_unicode(message).find(*needle) != std::string::npos;
}

void LogBuffer::append(const std::string& line) {
  // "server  [10:00] up" gives source "server", stamp "10:00" and message "up". Without two spaces
  // in a row the source is empty and the whole line is the rest.
  size_t split = line.find("  ");
  std::string source_part = split == std::string::npos ? std::string() : line.substr(0, split);
  std::string rest = split == std::string::npos ? line : line.substr(split + 2);
  std::string source = trim_unicode(source_part);

  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']', 1);
    // An opening bracket that is never closed is no stamp, so such a line is handled as a
    // continuation below.
    if (close != std::string::npos) {
      std::string stamp = rest.substr(1, close - 1);
      std::string message = rest.substr(close + 1);
      push(LogEntry{0, source, stamp, trim_start_unicode(message)});
      return;
    }
  }

  const std::string marker = kTruncatedMarker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the newest entry can grow: once another source has written, a continuation becomes an
    // entry of its own.
    if (!entries_.empty() && entries_.back().source == source) {
      LogEntry& newest = entries_.back();
      size_t before = newest.message.size();
      // Compared first because the unsigned subtraction would wrap for a message already past the
      // cap.
      size_t room = newest.message.size() < kLogEntryCapBytes ? kLogEntryCapBytes - newest.message.size() : 0;
      if (room > 1) {
        // One byte of the room goes to the joining newline. With 262140 bytes held, room is 4 and
        // at most 3 bytes of the rest fit; anything left over brings the marker.
        size_t take = utf8_floor(rest, room - 1);
        newest.message += '\n';
        newest.message.append(rest, 0, take);
        if (take < rest.size() && !ends_with(newest.message, marker)) newest.message += marker;
      } else if (!ends_with(newest.message, marker)) {
        newest.message += marker;
      }
      bytes_ += newest.message.size() - before;
      // Keeps the entry just extended, whatever its size.
      trim(1);
      return;
    }
  }
  // Reached only after the block above has released the lock, which both `last_stamp` and `push`
  // take themselves.
  push(LogEntry{0, source, last_stamp(source), rest});
}

std::string LogBuffer::last_stamp(const std::string& source) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->source == source) return it->stamp;
  }
  return {};
}

void LogBuffer::push(LogEntry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Numbers rise in arrival order and are not reused, so they can serve as page anchors after
  // older entries are gone.
  entry.sequence = next_sequence_++;
  bytes_ += entry_bytes(entry);
  entries_.push_back(std::move(entry));
  trim(0);
}

void LogBuffer::trim(size_t keep) {
  while (bytes_ > kLogBudgetBytes && entries_.size() > keep) {
    bytes_ -= entry_bytes(entries_.front());
    entries_.pop_front();
  }
}

size_t LogBuffer::byte_total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

// Positions refer to the filtered list in ascending order, and `before` wins when both anchors are
// given. An anchor that was trimmed or no longer matches yields an empty page with `anchor_lost`
// set.
LogPage LogBuffer::page(const std::optional<std::string>& needle, LogSort sort, bool descending,
                        std::optional<uint64_t> before, std::optional<uint64_t> after, size_t limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // These pointers into the queue stay valid because the lock is held until the entries are
  // copied.
  std::vector<const LogEntry*> list;
  for (const auto& entry : entries_) {
    if (entry.matches(needle)) list.push_back(&entry);
  }
  LogPage page;
  page.matching = list.size();
  page.total = entries_.size();
  // Sorting by stamp leaves arrival order untouched; the stable sorts keep that order among equal
  // keys.
  if (sort == LogSort::source) {
    std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->source < b->source; });
  } else if (sort == LogSort::message) {
    std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->message < b->message; });
  }
  auto position_of = [&](uint64_t sequence) -> std::optional<size_t> {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i]->sequence == sequence) return i;
    }
    return std::nullopt;
  };
  size_t from = 0, to = 0;
  if (before) {
    auto j = position_of(*before);
    if (j) {
      // With the anchor at index 5 and a limit of 3, the page is 2 to 4 and more remain before it.
      size_t count = std::min(limit, *j);
      from = *j - count;
      to = *j;
      page.more_before = *j > limit;
    } else {
      page.anchor_lost = true;
    }
  } else if (after) {
    auto k = position_of(*after);
    if (k) {
      from = *k + 1;
      to = std::min(list.size(), from + limit);
      // The anchor itself precedes this page.
      page.more_before = true;
    } else {
      page.anchor_lost = true;
    }
  } else {
    size_t count = std::min(limit, list.size());
    from = list.size() - count;
    to = list.size();
    page.more_before = list.size() > limit;
  }
  for (size_t i = from; i < to; ++i) page.entries.push_back(*list[i]);
  // Turns round the chosen page only, so descending order does not change which entries are
  // picked.
  if (descending) std::reverse(page.entries.begin(), page.entries.end());
  return page;
}

nlohmann::ordered_json to_json(const LogEntry& entry) {
  return nlohmann::ordered_json{{"sequence", entry.sequence}, {"source", entry.source}, {"stamp", entry.stamp},
                        {"message", entry.message}};
}

nlohmann::ordered_json read_log_page(const LogBuffer& buffer, const std::string& log_directory,
                             const std::optional<std::string>& search, std::optional<LogSort> sort, bool descending,
                             std::optional<uint64_t> before, std::optional<uint64_t> after,
                             std::optional<uint64_t> limit) {
  std::optional<std::string> needle;
  if (search) {
    std::string trimmed = trim_unicode(*search);
    // Folded once here because `matches` expects it; a blank search filters nothing.
    if (!trimmed.empty()) needle = lower_unicode(trimmed);
  }
  // Clamped while still 64 bits wide, before the conversion to `size_t`.
  size_t effective_limit = limit ? static_cast<size_t>(std::min<uint64_t>(*limit, 2000)) : 300;
  LogPage page = buffer.page(needle, sort.value_or(LogSort::stamp), descending, before, after, effective_limit);
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  // A path may hold bytes that are not UTF-8, which the JSON library refuses to serialise by
  // default.
  answer["directory"] = utf8_lossy(log_directory);
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& entry : page.entries) entries.push_back(to_json(entry));
  answer["entries"] = std::move(entries);
  answer["matching"] = page.matching;
  answer["total"] = page.total;
  answer["more_before"] = page.more_before;
  answer["anchor_lost"] = page.anchor_lost;
  return answer;
}

}  // namespace brevora
