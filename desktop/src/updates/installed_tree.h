#pragma once
// The installed tree: what `cmake --install` lays out for one user (bin/brevora_desktop with a
// stamp naming the bundle kind beside it), the only kind of installation that updates itself.
// Its update is a signed archive of a whole new tree; installing writes the archive into a private
// folder, checks it again from there, unpacks it beside the tree and swaps the two, so that a
// failure at any step leaves the old tree working.
#include <filesystem>
#include <optional>
#include <string>

#include "outcome.h"
#include "updates/update_log.h"
#include "updates/updater.h"

namespace brevora {

namespace fs = std::filesystem;

// The stamp beside the executable, and the one kind it may name for updates to be on.
inline constexpr const char* kBundleKindFile = "bundle-kind";
inline constexpr const char* kInstalledTreeKind = "installed-tree";
inline constexpr const char* kProgramName = "brevora_desktop";

// The kind the stamp beside the executable names; none for a build that was not installed.
std::optional<std::string> read_bundle_kind(const fs::path& executable_folder);
bool updates_enabled_for(const std::optional<std::string>& bundle_kind);

struct InstallTarget {
  fs::path tree;               // the installed tree's root (the executable lies in its bin/)
  fs::path temporary_folder;   // where the private folder of the written archive is made
  std::string public_key;      // the archive is checked again with it after it was written
  fs::path executable() const { return tree / "bin" / kProgramName; }
};

// Whether a tree is one a start recognises: a stamped tree with its program.
Done check_installed_tree(const fs::path& tree);

// The tree the running executable belongs to, when it is a stamped installed tree of its own;
// otherwise why it is not (updates are then off).
Outcome<fs::path> find_installed_tree(const fs::path& executable);
std::optional<fs::path> installed_tree_of(const fs::path& executable);

// Writes, checks again and puts in place the downloaded update; logs the install's lines.
Done install_update_archive(const InstallTarget& target, const OfferedUpdate& offered, const std::string& bytes,
                            UpdateLog& log);

}  // namespace brevora
