#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/test_support.h"

namespace brevora::testing {
namespace {

TEST(Program, StartsWithoutAWindowWritesItsStartupLinesAndEndsOnTerm) {
  TempDir config;
  TempDir home;
  pid_t program = ::fork();
  if (program == 0) {
    ::setenv("BREVORA_BIN", FAKE_BREVORA_TOOL, 1);
    ::setenv("BREVORA_CONFIG_DIR", config.path().c_str(), 1);
    ::setenv("HOME", home.path().c_str(), 1);
    ::execl(DESKTOP_PROGRAM, DESKTOP_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  fs::path app_log = config.path() / "logs" / "app.log";
  ASSERT_TRUE(eventually([&] { return read_file(app_log).find("config directory:") != std::string::npos; }, 60s));
  std::string log = read_file(app_log);
  EXPECT_NE(log.find("] Brevora 0.7.1 starting: packaged build, linux x86_64, pid " + std::to_string(program) + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] brevora: " + std::string(FAKE_BREVORA_TOOL) + "; config directory: " + config.path().string() +
                     "\n"),
            std::string::npos)
      << log;
  // The PATH step runs once at start-up, through the tool.
  EXPECT_TRUE(eventually([&] { return !read_records(config.path(), "path install").empty(); }, 60s));
  ::kill(program, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace brevora::testing
