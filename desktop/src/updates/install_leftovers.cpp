// Finding and putting right what stopped installs left.
#include "updates/install_leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "updates/installed_tree.h"

namespace brevora {
namespace {

// The folders of this user's named "<stem>" and six more characters (mkdtemp's), oldest name first.
std::vector<fs::path> folders_made_as(const fs::path& parent, const std::string& stem) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Removes the folder unless an install holds it; true when it is gone.
bool remove_unless_held(const fs::path& folder) {
  platform::UniqueFd held = hold_install_folder(folder);
  if (!held.valid()) return false;
  std::error_code error;
  fs::remove_all(folder, error);
  return !error;
}

}  // namespace

std::string unpacked_tree_stem(const fs::path& tree) { return "." + tree.filename().string() + ".new-"; }
std::string parked_tree_stem(const fs::path& tree) { return "." + tree.filename().string() + ".old-"; }

platform::UniqueFd hold_install_folder(const fs::path& folder) {
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
  return fd;
}

std::vector<std::string> repair_after_stopped_installs(const fs::path& tree, const fs::path& temporary) {
  std::vector<std::string> lines;
  std::vector<fs::path> beside = folders_made_as(tree.parent_path(), parked_tree_stem(tree));
  for (auto& unpacked : folders_made_as(tree.parent_path(), unpacked_tree_stem(tree))) beside.push_back(unpacked);

  // Stopped between moving the old tree aside and the new one in: the tree the program ran from
  // comes back first (the update can be installed again), else a whole unpacked one.
  struct stat st {};
  if (::lstat(tree.c_str(), &st) != 0 && errno == ENOENT) {
    for (auto it = beside.begin(); it != beside.end(); ++it) {
      if (!check_installed_tree(*it) || ::rename(it->c_str(), tree.c_str()) != 0) continue;
      ::chmod(tree.c_str(), 0755);  // an unpacked tree is still private until its install opens it
      lines.push_back("update: " + tree.string() + " was put back from " + it->filename().string() +
                      ", where an install stopped halfway had left it");
      beside.erase(it);
      break;
    }
  }

  std::string removed;
  for (const auto& folder : beside) {
    if (remove_unless_held(folder)) removed += (removed.empty() ? "" : ", ") + folder.string();
  }
  for (const auto& folder : folders_made_as(temporary, kUpdateFolderStem)) {
    if (remove_unless_held(folder)) removed += (removed.empty() ? "" : ", ") + folder.string();
  }
  if (!removed.empty()) lines.push_back("update: removed what stopped installs left: " + removed);
  return lines;
}

}  // namespace brevora
