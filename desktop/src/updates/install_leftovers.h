#pragma once
// What an install stopped halfway (the program killed, the machine turned off) leaves behind, put
// right at the next start: an install path left without a tree gets back the whole tree parked
// beside it, and the folders stopped installs made (the written archive's folder in the temporary
// folder, unpacked or parked trees beside the installed one) are removed. A folder that an install
// still uses is held under a lock and passed by.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace brevora {

namespace fs = std::filesystem;

// The stems of the folders an install makes: "<stem>XXXXXX".
inline constexpr const char* kUpdateFolderStem = "brevora-update-";
std::string unpacked_tree_stem(const fs::path& tree);  // ".<tree name>.new-"
std::string parked_tree_stem(const fs::path& tree);    // ".<tree name>.old-", made by earlier versions

// Marks a folder as in use by this install until the descriptor is closed (or the process ends).
platform::UniqueFd hold_install_folder(const fs::path& folder);

// Puts right what stopped installs left beside `tree` and in `temporary`; one shell-log line for
// each thing done.
std::vector<std::string> repair_after_stopped_installs(const fs::path& tree, const fs::path& temporary);

}  // namespace brevora
