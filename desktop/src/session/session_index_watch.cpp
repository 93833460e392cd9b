/*
 * Detects a changed file by comparing the identity a probe returns with the last one recorded; the
 * mutex guards that record, not the probe call.
 */
#include "session/session_index_watch.h"

namespace brevora {

bool SessionIndexWatch::written_since_seen() {
  auto current = probe_ ? probe_() : std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  // An unset probe counts as finding no file.
  if (!current || (seen_ && *seen_ == *current)) return false;
  seen_ = current;
  return true;
}

void SessionIndexWatch::note_seen() {
  auto current = probe_ ? probe_() : std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  seen_ = current;
}

bool sessions_written(SessionIndexWatch& watch, bool own_sign_in_waiting) {
  if (own_sign_in_waiting) return false;
  return watch.written_since_seen();
}

}  // namespace brevora
