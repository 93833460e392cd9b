#pragma once
// The process table as /proc shows it: who is whose parent.
#include <sys/types.h>

#include <optional>
#include <vector>

namespace brevora::platform {

// Every living (not zombie) descendant of root, root excluded; none when /proc cannot be read.
std::optional<std::vector<pid_t>> living_descendants(pid_t root);

// Whether pid lies under root in the parent chain (and is not a zombie).
bool is_living_descendant(pid_t pid, pid_t root);

}  // namespace brevora::platform
