#include <gtest/gtest.h>

#include <fstream>

#include "session/session_index_watch.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

void write_sessions(const fs::path& directory, const std::string& content, fs::file_time_type when) {
  std::ofstream(directory / "sessions.json", std::ios::trunc) << content;
  fs::last_write_time(directory / "sessions.json", when);
}

TEST(SessionIndexWatch, TellsEachWriteOnceFromMetadataAlone) {
  TempDir config;
  const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(1);
  SessionIndexWatch watch(sessions_file_probe(config.path()));
  EXPECT_FALSE(watch.written_since_seen()) << "no sessions.json yet";
  watch.note_seen();  // seen: none

  write_sessions(config.path(), "{}", t0);
  EXPECT_TRUE(watch.written_since_seen()) << "its creation after a missing file is a write";
  EXPECT_FALSE(watch.written_since_seen()) << "told once";
  write_sessions(config.path(), "[]", t0);
  EXPECT_FALSE(watch.written_since_seen()) << "same time and size: not told";
  write_sessions(config.path(), "{\"a\":1}", t0);
  EXPECT_TRUE(watch.written_since_seen()) << "the size changed";

  write_sessions(config.path(), "{\"a\":2}", t0 + std::chrono::seconds(1));
  EXPECT_FALSE(sessions_written(watch, true)) << "not while the program's own sign-in is in flight";
  EXPECT_TRUE(sessions_written(watch, false)) << "told after it";

  fs::remove(config.path() / "sessions.json");
  EXPECT_FALSE(watch.written_since_seen());
  write_sessions(config.path(), "{\"a\":2}", t0 + std::chrono::seconds(1));
  EXPECT_FALSE(watch.written_since_seen()) << "recreated exactly as last seen";
  write_sessions(config.path(), "{\"a\":3}", t0 + std::chrono::seconds(2));
  watch.note_seen();
  EXPECT_FALSE(watch.written_since_seen());

  SessionIndexWatch no_directory(sessions_file_probe(std::nullopt));
  EXPECT_FALSE(no_directory.written_since_seen());
}

}  // namespace
}  // namespace brevora::testing
