// Replacing a chosen file: whatever fails on the way, the file under the chosen name is either the
// old one, untouched, or the whole new one, and no temporary file is left beside it.
#include "commands/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "commands/app_downloads.h"
#include "commands/app_files.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

// The faults the steps below inject, set by each case.
struct Faults {
  bool other_file_system = false;   // the staged file cannot be renamed to the destination
  size_t writable = SIZE_MAX;       // bytes written before every further write fails
  int write_error = EIO;
  bool rename_over_fails = false;   // the finished temporary file cannot be renamed over either
};
Faults faults;
size_t written_so_far = 0;

int faulty_rename(const char* from, const char* to) {
  const bool from_part = std::strstr(from, ".part") != nullptr;
  if ((!from_part && faults.other_file_system) || (from_part && faults.rename_over_fails)) {
    errno = from_part ? EACCES : EXDEV;
    return -1;
  }
  return ::rename(from, to);
}

ssize_t faulty_write(int fd, const void* bytes, size_t size) {
  if (written_so_far >= faults.writable) {
    errno = faults.write_error;
    return -1;
  }
  size = std::min(size, faults.writable - written_so_far);
  ssize_t n = ::write(fd, bytes, size);
  if (n > 0) written_so_far += static_cast<size_t>(n);
  return n;
}

const FileSteps kFaultySteps{&faulty_rename, &faulty_write};

// Names other than the destination in its folder: what a replacement left behind.
std::vector<std::string> strays(const fs::path& folder, const std::string& destination_name) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != destination_name) found.push_back(entry.path().filename().string());
  }
  return found;
}

TEST(FileReplace, AFailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const std::string big(3 << 20, 'n');  // a few copy buffers' worth
  struct Case {
    const char* name;
    Faults faults;
    bool old_file;
    const char* cause;  // none when the save succeeds
  };
  const Case cases[] = {
      {"moved within one file system", {}, true, nullptr},
      {"copied across file systems", {true}, true, nullptr},
      {"copied onto a new name", {true}, false, nullptr},
      {"disk failing after 1 MiB of the copy", {true, 1 << 20, EIO}, true, "Input/output error"},
      {"disk full at once", {true, 0, ENOSPC}, true, "No space left on device"},
      {"disk full, no old file", {true, 1 << 20, ENOSPC}, false, "No space left on device"},
      {"the copy cannot be renamed over", {true, SIZE_MAX, EIO, true}, true, "Permission denied"},
  };
  for (const Case& c : cases) {
    for (bool staged : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (staged ? ", a staged download" : ", a file an app hands over"));
      TempDir stage, saves;
      const fs::path destination = saves.path() / "keep.bin";
      if (c.old_file) {
        write_file(destination, "old content");
        fs::permissions(destination, fs::perms(0640));
      }
      faults = c.faults;
      written_so_far = 0;
      Done done;
      if (staged) {
        fs::create_directory(stage.path() / "1");
        write_file(stage.path() / "1" / "keep.bin", big);
        auto finished = finish_staged_download(stage.path() / "1" / "keep.bin", destination, kFaultySteps);
        if (!finished) done = fail(finished.error());
        EXPECT_FALSE(fs::exists(stage.path() / "1")) << "the staged download goes in every case";
      } else {
        done = replace_file_with_bytes(big, destination, kFaultySteps);
      }
      if (!c.cause) {
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(read_file(destination), big);
        if (c.old_file) EXPECT_EQ(fs::status(destination).permissions(), fs::perms(0640)) << "the old file's access";
      } else {
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), destination.string() + ": " + c.cause + " (os error " +
                                    std::to_string(c.faults.rename_over_fails ? EACCES : c.faults.write_error) + ")" +
                                    (c.old_file ? "; the file that was there is kept unchanged" : ""));
        if (c.old_file) EXPECT_EQ(read_file(destination), "old content");
        else EXPECT_FALSE(fs::exists(destination));
      }
      EXPECT_EQ(strays(saves.path(), "keep.bin"), std::vector<std::string>{});
    }
  }
}

// A temporary file already there (a save still running, or one a killed program left) is never
// written into: the next free name is taken, and the one there is left alone.
TEST(FileReplace, ATemporaryFileAlreadyThereIsNotTakenOver) {
  TempDir saves;
  const fs::path destination = saves.path() / "report.csv";
  EXPECT_EQ(part_file_for(destination), saves.path() / ".report.csv.part");
  write_file(part_file_for(destination), "someone else's");
  ASSERT_TRUE(replace_file_with_bytes("new", destination));
  EXPECT_EQ(read_file(destination), "new");
  EXPECT_EQ(read_file(part_file_for(destination)), "someone else's");
  EXPECT_EQ(strays(saves.path(), "report.csv"), std::vector<std::string>{".report.csv.part"});
}

// A file an app hands over replaces the old one as a whole new file: a reader still holding the
// old one (here a second link to it) keeps seeing it whole.
TEST(FileReplace, AnAppsFileReplacesTheOldOneInsteadOfWritingIntoIt) {
  TempDir saves;
  const fs::path destination = saves.path() / "data.csv";
  write_file(destination, "old rows");
  fs::create_hard_link(destination, saves.path() / "held");
  ASSERT_TRUE(write_app_file({"data.csv", "new rows"}, destination));
  EXPECT_EQ(read_file(destination), "new rows");
  EXPECT_EQ(read_file(saves.path() / "held"), "old rows");
}

}  // namespace
}  // namespace brevora::testing
