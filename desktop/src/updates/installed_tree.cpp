// Reading the bundle stamp and putting a new tree in place.
#include "updates/installed_tree.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <string_view>

#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "text_util.h"
#include "updates/install_leftovers.h"
#include "updates/minisign.h"
#include "updates/update_archive.h"

namespace brevora {
namespace {

// A folder made for one install, held under a lock while the install uses it (so that another
// run's clean-up of killed installs passes it by) and removed with everything in it at the end.
class PrivateFolder {
 public:
  explicit PrivateFolder(fs::path path) : path_(std::move(path)), lock_(hold_install_folder(path_)) {}
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  platform::UniqueFd lock_;
};

// mkdtemp makes the folder with mode 0700, so nobody else can put or swap a file in it.
Outcome<fs::path> make_private_folder(const fs::path& parent, const std::string& stem) {
  std::string pattern = (parent / (stem + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(platform::last_os_error());
  return fs::path(pattern);
}

Done write_new_file(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(platform::last_os_error());
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto why = platform::last_os_error();
      ::close(fd);
      return fail(why);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail(platform::last_os_error());
  return {};
}

Outcome<std::string> read_back(const fs::path& path, std::uint64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(platform::last_os_error());
  std::string out;
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto why = platform::last_os_error();
      ::close(fd);
      return fail(why);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) break;  // longer than announced: the size check below refuses it
  }
  ::close(fd);
  return out;
}

// One exchange of the two names: at every moment the install path holds a whole tree, the old
// one or the new one, whenever the program is stopped. The unpacked folder then holds the old
// tree, and goes with it.
Done swap_trees(const fs::path& tree, const fs::path& unpacked) {
  if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, tree.c_str(), RENAME_EXCHANGE) != 0) {
    return fail("could not move the new tree in: " + platform::last_os_error());
  }
  return {};
}

}  // namespace

// The unpacked tree must be one the next start recognises, or the swap would leave no program.
Done check_installed_tree(const fs::path& tree) {
  struct stat st {};
  fs::path program = tree / "bin" / kProgramName;
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail("the update holds no bin/brevora_desktop program");
  }
  if (read_bundle_kind(tree / "bin") != std::optional<std::string>(kInstalledTreeKind)) {
    return fail("the update is not an installed tree: bin/bundle-kind does not say installed-tree");
  }
  return {};
}

std::optional<std::string> read_bundle_kind(const fs::path& executable_folder) {
  std::ifstream in(executable_folder / kBundleKindFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(256, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  auto newline = text.find('\n');
  if (newline != std::string::npos) text.resize(newline);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

bool updates_enabled_for(const std::optional<std::string>& bundle_kind) {
  return bundle_kind && *bundle_kind == kInstalledTreeKind;
}

// An update swaps the whole tree, so a tree that holds anything but what packaging puts there
// (a shared prefix such as ~/.local) is never taken for one. The first other name, or none.
static std::optional<std::string> other_than(const fs::path& folder, std::initializer_list<std::string_view> names) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    auto name = it->path().filename().string();
    if (std::find(names.begin(), names.end(), name) == names.end()) return name;
  }
  if (error) return folder.filename().string() + " (" + error.message() + ")";
  return std::nullopt;
}

Outcome<fs::path> find_installed_tree(const fs::path& executable) {
  fs::path bin = executable.parent_path();
  if (bin.filename() != "bin" || !updates_enabled_for(read_bundle_kind(bin))) {
    return fail("the program does not run from an installed tree (no bin/bundle-kind saying installed-tree beside " +
                executable.string() + ")");
  }
  fs::path tree = bin.parent_path();
  // The root itself, or a tree without a folder above it, is never swapped.
  if (tree.empty() || tree == tree.root_path() || tree.parent_path() == tree) {
    return fail("the installed tree " + tree.string() + " has no folder above it");
  }
  auto other = other_than(tree, {"bin", "share"});
  if (!other) other = other_than(bin, {kProgramName, kBundleKindFile, "sidecar"});
  if (other) return fail("the installed tree " + tree.string() + " holds other files (" + *other + ")");
  return tree;
}

std::optional<fs::path> installed_tree_of(const fs::path& executable) {
  auto tree = find_installed_tree(executable);
  if (!tree) return std::nullopt;
  return tree.take();
}

Done install_update_archive(const InstallTarget& target, const OfferedUpdate& offered, const std::string& bytes,
                            UpdateLog& log) {
  log.writing_installer(bytes.size(), target.temporary_folder.string());
  auto made = make_private_folder(target.temporary_folder, kUpdateFolderStem);
  if (!made) return fail("the update could not be written to the temporary folder: " + made.error());
  PrivateFolder folder(made.value());
  const fs::path archive = folder.path() / "update.tar.gz";
  if (auto written = write_new_file(archive, bytes); !written) {
    return fail("the update could not be written to the temporary folder: " + written.error());
  }

  // What is unpacked is what lies on disk, so it is checked again from there.
  auto read = read_back(archive, offered.build.size);
  if (!read) return fail("the written update could not be read back: " + read.error());
  if (read.value().size() != offered.build.size) {
    return fail("the written update is not the size its release announces");
  }
  auto key = parse_minisign_key(target.public_key);
  if (!key) return fail("the updater's public key is not a minisign key");
  if (auto why = verify_minisign(*key, offered.build.signature, read.value(), offered.version); !why.empty()) {
    return fail("the written update does not pass its signature check: " + why);
  }
  log.installer_written();

  auto entries = read_update_archive(read.value());
  if (!entries) return fail(entries.error());
  auto unpacked = make_private_folder(target.tree.parent_path(), unpacked_tree_stem(target.tree));
  if (!unpacked) return fail("could not make room beside the installed tree: " + unpacked.error());
  PrivateFolder staging(unpacked.value());
  Done done = unpack_update_archive(entries.value(), staging.path());
  if (done) done = check_installed_tree(staging.path());
  if (done && ::chmod(staging.path().c_str(), 0755) != 0) done = fail(platform::last_os_error());
  if (done) done = swap_trees(target.tree, staging.path());
  log.installed(done);
  return done;
}

}  // namespace brevora
