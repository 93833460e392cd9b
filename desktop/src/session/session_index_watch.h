#pragma once
// Whether the tool's sessions.json was written since the window last looked, from its metadata
// alone: a sign-in made in a terminal shows up here without running the tool. Each write is told
// once; a probe that finds no file never clears what was seen.
#include <mutex>
#include <optional>

#include "session/kept_session.h"

namespace brevora {

class SessionIndexWatch {
 public:
  explicit SessionIndexWatch(SessionsProbe probe) : probe_(std::move(probe)) {}

  // True when sessions.json has another identity than the one last seen; records it then.
  bool written_since_seen();
  // Records the current identity (or none) as seen.
  void note_seen();

 private:
  SessionsProbe probe_;
  std::mutex mutex_;
  std::optional<SessionsFileIdentity> seen_;
};

// The sessions_written command: false while this program's own browser sign-in is in flight,
// without looking at the file.
bool sessions_written(SessionIndexWatch& watch, bool own_sign_in_waiting);

}  // namespace brevora
