#pragma once
// The process table as /proc shows it: who is whose parent.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace brevora::platform {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t session = 0;
  bool zombie = false;
};

// Every process /proc shows, zombies included; none when /proc cannot be read.
std::optional<std::vector<ProcessEntry>> process_table();

// One process as /proc shows it; none when it is gone.
std::optional<ProcessEntry> process_entry(pid_t pid);

// This program's own children, across all its threads (adopted orphans included).
std::vector<pid_t> own_children();

// Every living (not zombie) descendant of root, root excluded; none when /proc cannot be read.
std::optional<std::vector<pid_t>> living_descendants(pid_t root);

// Whether pid lies under root in the parent chain (and is not a zombie).
bool is_living_descendant(pid_t pid, pid_t root);

// Whether a living process of this user had the entry ("NAME=value") in the environment it was
// given at its start. Processes that cannot be read do not.
bool has_environment(pid_t pid, const std::string& entry);

}  // namespace brevora::platform
