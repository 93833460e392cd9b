// Putting an update archive in place: what the archive must pass (the signature checked again
// from the written file, entries that stay inside the tree, a tree the next start recognises),
// and that every refusal leaves the old tree as it was and no private folder behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "tests/test_support.h"
#include "updates/install_leftovers.h"
#include "updates/installed_tree.h"
#include "updates/tests/tree_archive.h"
#include "updates/tests/update_keys.h"

namespace brevora {
namespace {

using testing::MinisignKeys;
using testing::TarItem;
using testing::TempDir;
using testing::write_file;

// Installs real archives into a real folder tree and then reads the disk to see what happened. The
// fixture lays an old tree, signs an archive with a fresh key pair and hands both to
// install_update_archive, while its log callback looks into the temporary folder in the middle of
// the install. The later tests lay out by hand, or by killing a child process, what a stopped
// install leaves, and let repair_after_stopped_installs sort it out. Folder listings are sorted
// because directory iteration has no fixed order, so a comparison with an exact list catches stray
// leftovers.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class InstalledTreeTest : public ::testing::Test {
 protected:
  InstalledTreeTest() : keys(dir.path(), "release"), other_keys(dir.path(), "other") {
    tree = dir.path() / "opt" / "brevora-desktop";
    // The program's text is a marker: tests read it back to tell the old tree from a new one, and
    // it is never run.
    write_file(tree / "bin" / "brevora_desktop", "old program");
    fs::permissions(tree / "bin" / "brevora_desktop", fs::perms(0755));
    write_file(tree / "bin" / "bundle-kind", "installed-tree\n");
    temporary = dir.path() / "tmp";
    fs::create_directories(temporary);
  }

  // Size and signature are both taken from `archive`, and the version goes into the signed
  // comment. A test that wants a mismatch passes other bytes to install afterwards, or names
  // another signer. No server stands behind the url, since the bytes reach the install as an
  // argument.
  OfferedUpdate offer(const std::string& archive, const std::string& version = "0.8.0",
                      const MinisignKeys* signer = nullptr) {
    OfferedUpdate offered{version, std::nullopt, {}};
    offered.build.url = "https://127.0.0.1/update.tar.gz";
    offered.build.size = archive.size();
    offered.build.signature = (signer ? signer : &keys)->sign(archive, "version:" + version);
    return offered;
  }

  Done install(const OfferedUpdate& offered, const std::string& bytes) {
    // The target holds only the public key of `keys`, so whatever other_keys signs is well formed
    // but made with the wrong key.
    InstallTarget target{tree, temporary, keys.public_key()};
    return install_update_archive(target, offered, bytes, log);
  }

  // Must stay ahead of the key pairs: members are built in declaration order, and both pairs are
  // written into this folder.
  TempDir dir;
  MinisignKeys keys;
  MinisignKeys other_keys;
  fs::path tree;
  fs::path temporary;
  // Held while the log callback appends to lines and private_modes. The test bodies read both
  // without it, after the install has returned.
  std::mutex lines_mutex;
  std::vector<std::string> lines;
  std::vector<unsigned> private_modes;  // of the folder the archive was written into, seen while it existed
  UpdateLog log{[this](const std::string& line) {
    std::lock_guard<std::mutex> lock(lines_mutex);
    lines.push_back(line);
    // The archive's folder exists at this log line and is gone once the install returns, so its
    // mode can only be sampled from inside the callback. A change to the wording of that line
    // would leave private_modes empty and fail the first test.
    if (line.find("the installer was written") != std::string::npos) {
      for (const auto& entry : fs::directory_iterator(temporary)) {
        struct stat st {};
        ::stat(entry.path().c_str(), &st);
        // The mask drops the file type but keeps setuid, setgid and sticky next to the permission
        // bits, so a match with 0700 rules those out as well.
        private_modes.push_back(st.st_mode & 07777);
      }
    }
  }};
};

TEST_F(InstalledTreeTest, ASignedTreeReplacesTheOldOneWholly) {
  std::string archive = testing::make_tar_gz(testing::small_tree("0.8.0"));
  ASSERT_TRUE(install(offer(archive), archive));
  EXPECT_EQ(testing::read_file(tree / "share" / "brevora" / "version"), "0.8.0\n");
  EXPECT_EQ(testing::read_file(tree / "bin" / "brevora_desktop"), "#!/bin/sh\necho 0.8.0\n");
  EXPECT_EQ(fs::status(tree / "bin" / "brevora_desktop").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // This is the mode small_tree gives its "./" entry. A tree left at 0700 would be closed to other
  // users.
  EXPECT_EQ(fs::status(tree).permissions(), fs::perms(0755));
  // Nothing left beside the tree or in the temporary folder; the archive's folder was private.
  EXPECT_EQ(names_in(tree.parent_path()), std::vector<std::string>{"brevora-desktop"});
  EXPECT_TRUE(fs::is_empty(temporary));
  // One element means that the temporary folder held a single entry when the line was logged, and
  // that the line came once.
  EXPECT_EQ(private_modes, std::vector<unsigned>{0700});
  ASSERT_EQ(lines.size(), 3u);
  // rfind with position 0 can match only at the start, which makes it a prefix test and leaves the
  // measured times at the end of the lines open. The archive is far below a tenth of a megabyte,
  // hence 0.0 MB.
  EXPECT_EQ(lines[0].rfind("update: writing the 0.0 MB update; the temp folder is " + temporary.string(), 0), 0u);
  EXPECT_EQ(lines[1].rfind("update: the installer was written in ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("update: the new version was put in place in ", 0), 0u);
}

TEST_F(InstalledTreeTest, EveryRefusalLeavesTheOldTree) {
  // The extra entries come after the good ones, so the bad entry is the last in an archive that is
  // otherwise fit to install.
  auto tree_with = [](std::vector<TarItem> extra) {
    auto items = testing::small_tree("0.8.0");
    items.insert(items.end(), extra.begin(), extra.end());
    return testing::make_tar_gz(items);
  };
  const std::string good = tree_with({});
  std::string altered = good;
  // Flips one bit and keeps the length, so the offered size still fits and only the signature can
  // tell the two archives apart.
  altered[altered.size() / 2] ^= 0x20;
  // The path cases aim just outside the tree: bin/../../x goes into bin, back to the root and then
  // one folder above it. The link cases do the same through a target, which counts from the link's
  // own folder, so ../../../etc seen from bin ends two folders above the root.
  struct Case {
    std::string what;
    std::string archive;
    std::string signed_bytes;  // what the release's signature covers
    const MinisignKeys* signer;
    std::string reason;
  } cases[] = {
      {"altered bytes", altered, good, nullptr,
       "the written update does not pass its signature check: the signature does not match the installer"},
      {"another key", good, good, &other_keys,
       "the written update does not pass its signature check: the signature was made with another key"},
      {"a path up", tree_with({{"../x", '0', "out", 0644}}), "", nullptr,
       "the update holds a path that leaves its folder: ../x"},
      {"a path up inside", tree_with({{"bin/../../x", '0', "out", 0644}}), "", nullptr,
       "the update holds a path that leaves its folder: bin/../../x"},
      {"an absolute path", tree_with({{"/tmp/x", '0', "out", 0644}}), "", nullptr,
       "the update holds an absolute path: /tmp/x"},
      {"a link out", tree_with({{"bin/out", '2', "../../../etc", 0777}}), "", nullptr,
       "the update holds a link that leaves its folder: bin/out -> ../../../etc"},
      {"an absolute link", tree_with({{"bin/passwd", '2', "/etc/passwd", 0777}}), "", nullptr,
       "the update holds a link that leaves its folder: bin/passwd -> /etc/passwd"},
      {"a device", tree_with({{"bin/tty", '3', "", 0666}}), "", nullptr,
       "the update holds bin/tty, which is neither a file, a folder nor a link"},
      {"no program", testing::make_tar_gz({{"bin/bundle-kind", '0', "installed-tree\n", 0644}}), "", nullptr,
       "the update holds no bin/brevora_desktop program"},
      {"no stamp", testing::make_tar_gz({{"bin/brevora_desktop", '0', "x", 0755}}), "", nullptr,
       "the update is not an installed tree: bin/bundle-kind does not say installed-tree"},
      {"not an archive", "just some bytes", "", nullptr, "the update is not a readable archive: it is not gzip data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases that name no signed bytes get a signature over their own archive. The signature then
    // holds, and the refusal has to come from what the archive contains.
    OfferedUpdate offered = offer(c.signed_bytes.empty() ? c.archive : c.signed_bytes, "0.8.0", c.signer);
    // The fixture lives through the whole loop, so modes seen in an earlier case would otherwise
    // be checked again here.
    private_modes.clear();
    Done done = install(offered, c.archive);
    // Stops the test at once, because an install that went through would have replaced the old
    // tree the remaining cases compare with.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.reason);
    EXPECT_EQ(testing::read_file(tree / "bin" / "brevora_desktop"), "old program");
    // The old tree has no share folder but small_tree does, so finding one would mean that entries
    // were unpacked over the old tree.
    EXPECT_FALSE(fs::exists(tree / "share"));
    EXPECT_EQ(names_in(tree.parent_path()), std::vector<std::string>{"brevora-desktop"});
    // An escaped x lands in the folder above the unpacking place. This line covers the test's
    // root, and the listings before and after it cover opt and tmp.
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
    EXPECT_TRUE(fs::is_empty(temporary));
    for (unsigned mode : private_modes) EXPECT_EQ(mode, 0700u);
    // The log keeps growing over the cases, so the last line is the one that belongs to this
    // install.
    EXPECT_EQ(lines.back().find("put in place"), std::string::npos);
  }
}

TEST_F(InstalledTreeTest, OnlyAStampedTreeOfItsOwnUpdatesItself) {
  const fs::path program = tree / "bin" / "brevora_desktop";
  // The answer is the folder two levels above the program, since the program sits in the tree's
  // bin.
  EXPECT_EQ(installed_tree_of(program), std::optional<fs::path>(tree));
  // The stamp file ends in a newline and the value read from it does not.
  EXPECT_EQ(read_bundle_kind(tree / "bin"), std::optional<std::string>("installed-tree"));
  struct Case {
    std::string what;
    std::function<void()> change;
  } cases[] = {
      {"another kind", [&] { write_file(tree / "bin" / "bundle-kind", "msi\n"); }},
      {"an empty stamp", [&] { write_file(tree / "bin" / "bundle-kind", ""); }},
      {"no stamp", [&] { fs::remove(tree / "bin" / "bundle-kind"); }},
      // A shared prefix is never swapped as a whole.
      {"a shared prefix", [&] { write_file(tree / "lib" / "other.so", "x"); }},
      {"another program beside it", [&] { write_file(tree / "bin" / "vim", "x"); }},
  };
  // One change is made, checked and undone per round. The undo steps run whichever change was
  // made, which works because removing a missing path is no error, and the last check proves that
  // the next round starts from a good tree.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(installed_tree_of(program), std::nullopt);
    write_file(tree / "bin" / "bundle-kind", "installed-tree\n");
    fs::remove_all(tree / "lib");
    fs::remove(tree / "bin" / "vim");
    EXPECT_EQ(installed_tree_of(program), std::optional<fs::path>(tree));
  }
  // Nothing was ever written at this path, so there is no stamp to find beside the program.
  EXPECT_EQ(installed_tree_of(dir.path() / "build" / "brevora_desktop"), std::nullopt);
}

// A whole tree a start recognises, with its program saying which one it is.
void lay_tree(const fs::path& folder, const std::string& which) {
  write_file(folder / "bin" / "brevora_desktop", which);
  fs::permissions(folder / "bin" / "brevora_desktop", fs::perms(0755));
  write_file(folder / "bin" / "bundle-kind", "installed-tree\n");
}

TEST_F(InstalledTreeTest, AnInstallKilledBeforeItsSwapIsClearedAtTheNextStart) {
  // The install process is killed once it has written the archive, the way a person ending the
  // program or the machine going off stops it.
  std::string archive = testing::make_tar_gz(testing::small_tree("0.8.0"));
  // Signed before the fork, so the child does nothing but install.
  OfferedUpdate offered = offer(archive);
  pid_t child = ::fork();
  if (child == 0) {
    // SIGKILL cannot be caught, so no destructor or cleanup code runs in the child and its folder
    // stays on disk. The child logs through this object because the fixture's log would only
    // record the line and go on.
    UpdateLog dying([](const std::string& line) {
      if (line.find("the installer was written") != std::string::npos) ::kill(::getpid(), SIGKILL);
    });
    InstallTarget target{tree, temporary, keys.public_key()};
    // Should the install return, _exit ends the child here instead of letting it run on through
    // the test framework as a second copy. Its normal exit then fails the WIFSIGNALED check in the
    // parent.
    install_update_archive(target, offered, archive, dying);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_EQ(names_in(temporary).size(), 1u);  // the archive's folder is still there

  auto said = repair_after_stopped_installs(tree, temporary);
  EXPECT_EQ(testing::read_file(tree / "bin" / "brevora_desktop"), "old program");
  EXPECT_TRUE(fs::is_empty(temporary));
  ASSERT_EQ(said.size(), 1u);
  // The test cannot know how the folder's name ends, so the comparison stops at the fixed part.
  EXPECT_EQ(said[0].rfind("update: removed what stopped installs left: " + (temporary / "brevora-update-").string(), 0), 0u)
      << said[0];
  // A second start finds nothing left to do.
  EXPECT_TRUE(repair_after_stopped_installs(tree, temporary).empty());
}

TEST_F(InstalledTreeTest, WhateverStepAnInstallStoppedAtTheNextStartLeavesOneWholeTree) {
  const fs::path opt = tree.parent_path();
  const fs::path unpacked = opt / ".brevora-desktop.new-Ab3dE9", parked = opt / ".brevora-desktop.old-Zx81Qp";
  struct Case {
    std::string what;
    std::function<void()> layout;  // from the installed old tree
    std::string program_after;
    // Set where the install path has no tree when the repair begins; the repair then reports one
    // line more.
    bool put_back;
  } cases[] = {
      {"unpacked, not yet swapped", [&] { lay_tree(unpacked, "new program"); }, "old program", false},
      {"swapped, the old tree not yet removed",
       [&] {
         // Gives the state after the two trees changed places: the new one at the install path,
         // the old one under the .new- name. The repair must keep what stands at the install path
         // and not judge by the leftover's name.
         fs::rename(tree, unpacked);
         lay_tree(tree, "new program");
       },
       "new program", false},
      // Earlier versions swapped with two renames: stopped between them, no tree is left at the
      // install path. The tree the program ran from comes back.
      {"between the two renames of an earlier version",
       [&] {
         // Both trees are whole here and the install path is empty. The parked old tree wins over
         // the unpacked new one.
         fs::rename(tree, parked);
         lay_tree(unpacked, "new program");
       },
       "old program", true},
      {"no tree but a whole unpacked one",
       [&] {
         // With no old tree left anywhere, the unpacked one is better than none and is moved into
         // place.
         fs::remove_all(tree);
         lay_tree(unpacked, "new program");
       },
       "new program", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(opt);
    lay_tree(tree, "old program");
    c.layout();
    // Laid in each case, so there is a removal to report even where the tree itself needs no
    // repair.
    write_file(temporary / "brevora-update-Qw12Er" / "update.tar.gz", "half an archive");
    // Names that only look alike belong to someone else and stay.
    write_file(opt / ".other.new-Ab3dE9" / "x", "x");
    // This ending has seven characters, where the folders that do get cleared have six; the folder
    // in opt differs by the tree's name instead.
    write_file(temporary / "brevora-update-notmine" / "x", "x");

    auto said = repair_after_stopped_installs(tree, temporary);
    EXPECT_EQ(testing::read_file(tree / "bin" / "brevora_desktop"), c.program_after);
    EXPECT_TRUE(check_installed_tree(tree));
    EXPECT_EQ(names_in(opt), (std::vector<std::string>{".other.new-Ab3dE9", "brevora-desktop"}));
    EXPECT_EQ(names_in(temporary), std::vector<std::string>{"brevora-update-notmine"});
    // What was removed from opt and from the temporary folder shares one line. A tree put back
    // adds a line ahead of it.
    ASSERT_EQ(said.size(), c.put_back ? 2u : 1u);
    // The text stops at the dot so that it fits both sources, .old- for the parked tree and .new-
    // for the unpacked one.
    if (c.put_back) EXPECT_NE(said[0].find(tree.string() + " was put back from .brevora-desktop."), std::string::npos);
    EXPECT_NE(said.back().find((temporary / "brevora-update-Qw12Er").string()), std::string::npos) << said.back();
    fs::remove_all(temporary / "brevora-update-notmine");
  }

  // A folder an install still uses is passed by.
  write_file(temporary / "brevora-update-Inuse1" / "update.tar.gz", "being written");
  // The name ends in six characters like those cleared above, so only the hold keeps the folder.
  // `held` has to stay in scope until the repair has run.
  auto held = hold_install_folder(temporary / "brevora-update-Inuse1");
  ASSERT_TRUE(held.valid());
  EXPECT_TRUE(repair_after_stopped_installs(tree, temporary).empty());
  EXPECT_TRUE(fs::exists(temporary / "brevora-update-Inuse1" / "update.tar.gz"));
}

}  // namespace
}  // namespace brevora
