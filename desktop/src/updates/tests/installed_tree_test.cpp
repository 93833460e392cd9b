// Putting an update archive in place: what the archive must pass (the signature checked again
// from the written file, entries that stay inside the tree, a tree the next start recognises),
// and that every refusal leaves the old tree as it was and no private folder behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "tests/test_support.h"
#include "updates/installed_tree.h"
#include "updates/tests/tree_archive.h"
#include "updates/tests/update_keys.h"

namespace brevora {
namespace {

using testing::MinisignKeys;
using testing::TarItem;
using testing::TempDir;
using testing::write_file;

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
    write_file(tree / "bin" / "brevora_desktop", "old program");
    fs::permissions(tree / "bin" / "brevora_desktop", fs::perms(0755));
    write_file(tree / "bin" / "bundle-kind", "installed-tree\n");
    temporary = dir.path() / "tmp";
    fs::create_directories(temporary);
  }

  OfferedUpdate offer(const std::string& archive, const std::string& version = "0.8.0",
                      const MinisignKeys* signer = nullptr) {
    OfferedUpdate offered{version, std::nullopt, {}};
    offered.build.url = "https://127.0.0.1/update.tar.gz";
    offered.build.size = archive.size();
    offered.build.signature = (signer ? signer : &keys)->sign(archive, "version:" + version);
    return offered;
  }

  Done install(const OfferedUpdate& offered, const std::string& bytes) {
    InstallTarget target{tree, temporary, keys.public_key()};
    return install_update_archive(target, offered, bytes, log);
  }

  TempDir dir;
  MinisignKeys keys;
  MinisignKeys other_keys;
  fs::path tree;
  fs::path temporary;
  std::mutex lines_mutex;
  std::vector<std::string> lines;
  std::vector<unsigned> private_modes;  // of the folder the archive was written into, seen while it existed
  UpdateLog log{[this](const std::string& line) {
    std::lock_guard<std::mutex> lock(lines_mutex);
    lines.push_back(line);
    if (line.find("the installer was written") != std::string::npos) {
      for (const auto& entry : fs::directory_iterator(temporary)) {
        struct stat st {};
        ::stat(entry.path().c_str(), &st);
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
  EXPECT_EQ(fs::status(tree).permissions(), fs::perms(0755));
  // Nothing left beside the tree or in the temporary folder; the archive's folder was private.
  EXPECT_EQ(names_in(tree.parent_path()), std::vector<std::string>{"brevora-desktop"});
  EXPECT_TRUE(fs::is_empty(temporary));
  EXPECT_EQ(private_modes, std::vector<unsigned>{0700});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("update: writing the 0.0 MB update; the temp folder is " + temporary.string(), 0), 0u);
  EXPECT_EQ(lines[1].rfind("update: the installer was written in ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("update: the new version was put in place in ", 0), 0u);
}

TEST_F(InstalledTreeTest, EveryRefusalLeavesTheOldTree) {
  auto tree_with = [](std::vector<TarItem> extra) {
    auto items = testing::small_tree("0.8.0");
    items.insert(items.end(), extra.begin(), extra.end());
    return testing::make_tar_gz(items);
  };
  const std::string good = tree_with({});
  std::string altered = good;
  altered[altered.size() / 2] ^= 0x20;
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
    OfferedUpdate offered = offer(c.signed_bytes.empty() ? c.archive : c.signed_bytes, "0.8.0", c.signer);
    private_modes.clear();
    Done done = install(offered, c.archive);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.reason);
    EXPECT_EQ(testing::read_file(tree / "bin" / "brevora_desktop"), "old program");
    EXPECT_FALSE(fs::exists(tree / "share"));
    EXPECT_EQ(names_in(tree.parent_path()), std::vector<std::string>{"brevora-desktop"});
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
    EXPECT_TRUE(fs::is_empty(temporary));
    for (unsigned mode : private_modes) EXPECT_EQ(mode, 0700u);
    EXPECT_EQ(lines.back().find("put in place"), std::string::npos);
  }
}

TEST_F(InstalledTreeTest, OnlyAStampedTreeOfItsOwnUpdatesItself) {
  const fs::path program = tree / "bin" / "brevora_desktop";
  EXPECT_EQ(installed_tree_of(program), std::optional<fs::path>(tree));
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(installed_tree_of(program), std::nullopt);
    write_file(tree / "bin" / "bundle-kind", "installed-tree\n");
    fs::remove_all(tree / "lib");
    fs::remove(tree / "bin" / "vim");
    EXPECT_EQ(installed_tree_of(program), std::optional<fs::path>(tree));
  }
  EXPECT_EQ(installed_tree_of(dir.path() / "build" / "brevora_desktop"), std::nullopt);
}

}  // namespace
}  // namespace brevora
