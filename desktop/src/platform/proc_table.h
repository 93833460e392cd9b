#pragma once
// The process table as /proc shows it: who is whose parent.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace brevora::platform {

// Every living (not zombie) descendant of root, root excluded; none when /proc cannot be read.
std::optional<std::vector<pid_t>> living_descendants(pid_t root);

// Whether pid lies under root in the parent chain (and is not a zombie).
bool is_living_descendant(pid_t pid, pid_t root);

// Every living process of this user whose environment, as it was given at its start, holds the
// entry ("NAME=value"); none when /proc cannot be read. Processes that cannot be read are left out.
std::optional<std::vector<pid_t>> processes_with_environment(const std::string& entry);
bool has_environment(pid_t pid, const std::string& entry);

}  // namespace brevora::platform
