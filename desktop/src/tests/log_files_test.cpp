#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "logs/buffer.h"
#include "logs/files.h"
#include "logs/redact.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

void write_bytes(const fs::path& path, const std::string& bytes, bool append = false) {
  std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
}

TEST(ShellLog, EntryFormat) {
  EXPECT_EQ(shell_log_entry("S", "a\r\nb\rc"), "[S] a\n  b\n  c\n");
  EXPECT_EQ(shell_log_entry("S", ""), "[S] \n");
  std::string stamp = local_stamp_now();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))) << stamp;
}

TEST(ShellLog, RotatesAtFiveMebibytes) {
  TempDir dir;
  fs::path server_log = dir.path() / "logs" / "apps-server.log";
  fs::create_directories(server_log.parent_path());
  fs::path app_log = server_log.parent_path() / "app.log";
  write_bytes(app_log, std::string(kShellLogRotateBytes - 1, 'a'));
  append_log_line(server_log, "still here");
  EXPECT_FALSE(fs::exists(app_log.string() + ".1")) << "5,242,879 bytes are not rotated";
  EXPECT_GT(fs::file_size(app_log), kShellLogRotateBytes);
  append_log_line(server_log, "fresh");
  ASSERT_TRUE(fs::exists(app_log.string() + ".1"));
  std::string fresh = read_file(app_log);
  EXPECT_EQ(fresh.front(), '[');
  EXPECT_EQ(fresh.size() - fresh.find("] fresh\n"), 8u) << "the entry begins a new app.log";
  EXPECT_EQ(fs::file_size(app_log.string() + ".1") > kShellLogRotateBytes, true);

  append_log_line("apps-server.log", "bare");  // a bare server log name puts app.log in the working folder
  EXPECT_TRUE(fs::exists("app.log"));
  fs::remove("app.log");
}

TEST(ShellLog, EveryEntryIsWrittenWithItsSecretsHidden) {
  TempDir dir;
  fs::path server_log = dir.path() / "logs" / "apps-server.log";
  append_log_line(server_log, "could not reach https://user:pw@brevora.example/x with Bearer\nsecret-B-2222");
  std::string written = read_file(dir.path() / "logs" / "app.log");
  EXPECT_NE(written.find("] could not reach https://REDACTED@brevora.example/x with Bearer\n  REDACTED\n"),
            std::string::npos)
      << written;
}

TEST(ShellLog, ConcurrentWritersNeverLoseTheOldLog) {
  TempDir dir;
  fs::path server_log = dir.path() / "apps-server.log";
  fs::path app_log = dir.path() / "app.log";
  fs::path old_log = dir.path() / "app.log.1";
  const std::string big(4096, 'x');
  for (int round = 0; round < 3; ++round) {
    write_bytes(app_log, std::string(kShellLogRotateBytes, 'o'));
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) append_log_line(server_log, "writer " + std::to_string(t) + " " + big);
      });
    }
    for (auto& writer : writers) writer.join();
    // Only one writer rotated: the old log is the full one, and every entry is in the new log.
    EXPECT_EQ(fs::file_size(old_log), kShellLogRotateBytes) << "round " << round;
    std::string fresh = read_file(app_log);
    size_t entries = 0;
    for (size_t at = fresh.find("] writer "); at != std::string::npos; at = fresh.find("] writer ", at + 1)) ++entries;
    EXPECT_EQ(entries, 160u);
  }
}

TEST(ReadNewLogBytes, FirstSightGrowthTruncationAndDeletion) {
  TempDir dir;
  fs::path file = dir.path() / "apps.log";
  auto missing = read_new_log_bytes(file, false, 0, kLogReadLimit);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.value().text, "");
  EXPECT_EQ(missing.value().offset, 0u);

  std::string big;
  while (big.size() < 3000000) big += "line of the log\n";
  big.resize(3000000);
  big.back() = '\n';
  write_bytes(file, big);
  auto first = read_new_log_bytes(file, false, 0, kLogReadLimit);
  ASSERT_TRUE(first);
  size_t start = 3000000 - kLogReadLimit;
  EXPECT_EQ(start, 1252374u);
  EXPECT_EQ(first.value().text, big.substr(big.find('\n', start) + 1)) << "read from byte 1,252,374, after the first LF";
  EXPECT_EQ(first.value().offset, 3000000u);

  write_bytes(file, "partial [x] one\nno end yet", true);
  auto grown = read_new_log_bytes(file, true, first.value().offset, kLogReadLimit);
  EXPECT_EQ(grown.value().text, "partial [x] one\n");
  write_bytes(file, "\n", true);
  auto completed = read_new_log_bytes(file, true, grown.value().offset, kLogReadLimit);
  EXPECT_EQ(completed.value().text, "no end yet\n");

  write_bytes(file, "[s] after truncation\n");
  auto truncated = read_new_log_bytes(file, true, completed.value().offset, kLogReadLimit);
  EXPECT_EQ(truncated.value().text, "[s] after truncation\n") << "a shrunk file is read from its start";

  fs::remove(file);
  auto deleted = read_new_log_bytes(file, true, truncated.value().offset, kLogReadLimit);
  EXPECT_EQ(deleted.value().text, "");
  EXPECT_EQ(deleted.value().offset, 0u);
  write_bytes(file, "[s] back again\n");
  auto recreated = read_new_log_bytes(file, true, 0, kLogReadLimit);
  EXPECT_EQ(recreated.value().text, "[s] back again\n");

  write_bytes(file, std::string("[s] bad \xff byte\n"));
  auto lossy = read_new_log_bytes(file, false, 0, kLogReadLimit);
  EXPECT_EQ(lossy.value().text, "[s] bad \xEF\xBF\xBD byte\n");
}

TEST(MergeLogChunks, OrdersByStampKeepingSourceOrderOnTies) {
  std::vector<LogChunk> chunks = {
      {"server", "[10:00:02] server late\n[10:00:01] server tie\n"},
      {"shell", "continued from before\n[10:00:01] shell early\n  more of it\n"},
      {"app", "[10:00:01] app tie\n"},
  };
  std::string merged = merge_log_chunks(chunks, [](const std::string& source) {
    return source == "shell" ? std::string("09:59") : std::string();
  });
  EXPECT_EQ(merged,
            "shell  continued from before\n"
            "server  [10:00:01] server tie\n"
            "shell  [10:00:01] shell early\n"
            "shell    more of it\n"
            "app  [10:00:01] app tie\n"
            "server  [10:00:02] server late\n");
}

TEST(TailLogs, FollowsTheThreeFilesIntoTheBuffer) {
  TempDir dir;
  fs::path server_log = dir.path() / "apps-server.log";
  write_bytes(server_log, "[2000-01-01T10:00:02+00:00] server says\n");
  write_bytes(dir.path() / "apps.log", "[2000-01-01T10:00:03+00:00] app says\n");
  append_log_line(server_log, "shell says");  // stamped now, after the other two
  LogBuffer buffer;
  LogTail tail;
  tail_logs_once(server_log, tail, buffer);
  auto page = buffer.page(std::nullopt, LogSort::stamp, false, std::nullopt, std::nullopt, 100);
  ASSERT_EQ(page.entries.size(), 3u);
  EXPECT_EQ(page.entries[0].source, "server");
  EXPECT_EQ(page.entries[1].source, "app");
  EXPECT_EQ(page.entries[2].source, "shell");
  EXPECT_EQ(page.entries[2].message, "shell says");

  append_log_line(server_log, "two\nlines");
  tail_logs_once(server_log, tail, buffer);
  tail_logs_once(server_log, tail, buffer);
  page = buffer.page(std::nullopt, LogSort::stamp, false, std::nullopt, std::nullopt, 100);
  ASSERT_EQ(page.entries.size(), 4u) << "nothing is read twice";
  EXPECT_EQ(page.entries[3].message, "two\n  lines");
}

// Lines the local server and the apps write to their files reach the Logs view with secrets hidden,
// like the tool's own error output.
TEST(TailLogs, HidesSecretsInTailedLines) {
  TempDir dir;
  fs::path server_log = dir.path() / "apps-server.log";
  SecretPin control("tail-control-token-1234");
  write_bytes(server_log,
              "[2000-01-01T10:00:02+00:00] control tail-control-token-1234 seen\n"
              "[2000-01-01T10:00:03+00:00] Authorization: Bearer abc.def\n");
  write_bytes(dir.path() / "apps.log", "[2000-01-01T10:00:04+00:00] {\"access_token\": \"zzz\"}\n");
  LogBuffer buffer;
  LogTail tail;
  tail_logs_once(server_log, tail, buffer);
  auto page = buffer.page(std::nullopt, LogSort::stamp, false, std::nullopt, std::nullopt, 100);
  ASSERT_EQ(page.entries.size(), 3u);
  EXPECT_EQ(page.entries[0].message, "control REDACTED seen");
  EXPECT_EQ(page.entries[1].message, "Authorization: Bearer REDACTED");
  EXPECT_EQ(page.entries[2].message, "{\"access_token\": \"REDACTED\"}");
}

// A file is followed poll by poll: a secret whose line break falls between two polls is hidden
// in both, and a file read afresh from another place carries nothing over.
TEST(TailLogs, HidesASecretCutBetweenTwoPolls) {
  TempDir dir;
  fs::path server_log = dir.path() / "apps-server.log";
  write_bytes(server_log, "[2000-01-01T10:00:02+00:00] debug: Authorization: Bearer\n");
  LogBuffer buffer;
  LogTail tail;
  tail_logs_once(server_log, tail, buffer);
  std::ofstream(server_log, std::ios::app) << "  secret-B-2222 sent\n[2000-01-01T10:00:03+00:00] {\"id_token\":\n";
  tail_logs_once(server_log, tail, buffer);
  std::ofstream(server_log, std::ios::app) << "  \"secret-C-3333\"}\n";
  tail_logs_once(server_log, tail, buffer);
  auto page = buffer.page(std::nullopt, LogSort::stamp, false, std::nullopt, std::nullopt, 100);
  ASSERT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(page.entries[0].message, "debug: Authorization: Bearer\n  REDACTED sent");
  EXPECT_EQ(page.entries[1].message, "{\"id_token\":\n  \"REDACTED\"}");

  // Replaced by a shorter file: read from its start, with nothing carried from the old one.
  write_bytes(server_log, "[2000-01-01T10:00:04+00:00] Bearer\n");
  tail_logs_once(server_log, tail, buffer);
  write_bytes(server_log, "word\n");
  tail_logs_once(server_log, tail, buffer);
  page = buffer.page(std::nullopt, LogSort::stamp, false, std::nullopt, std::nullopt, 100);
  EXPECT_EQ(page.entries.back().message, "Bearer\nword");
}

// What the files say is carried from line to line, one poll to the next, and never held back: a
// known token over three lines, and a Bearer whose token follows an empty line.
TEST(TailLogs, HidesAKnownTokenOverManyLinesAndATokenAfterAnEmptyLine) {
  TempDir dir;
  fs::path server_log = dir.path() / "apps-server.log";
  remember_handed_token("tok/KNOWN-0123456789abcdef");
  write_bytes(server_log, "[2000-01-01T10:00:02+00:00] debug: the token is tok/KNOW\nN-0123456\n");
  LogBuffer buffer;
  LogTail tail;
  tail_logs_once(server_log, tail, buffer);
  auto page = buffer.page(std::nullopt, LogSort::stamp, false, std::nullopt, std::nullopt, 100);
  ASSERT_EQ(page.entries.size(), 1u);
  EXPECT_EQ(page.entries[0].message, "debug: the token is REDACTED\nREDACTED") << "shown at once";
  std::ofstream(server_log, std::ios::app) << "789abcdef end\n[2000-01-01T10:00:03+00:00] Authorization: Bearer\n\n";
  tail_logs_once(server_log, tail, buffer);
  std::ofstream(server_log, std::ios::app) << "SEC13llll\n";
  tail_logs_once(server_log, tail, buffer);
  page = buffer.page(std::nullopt, LogSort::stamp, false, std::nullopt, std::nullopt, 100);
  std::string shown;
  for (const auto& entry : page.entries) shown += entry.message + "|";
  for (const char* secret : {"KNOW", "N-0123456", "789abcdef", "SEC13llll"}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in " << shown;
  }
  EXPECT_NE(shown.find("REDACTED end"), std::string::npos) << shown;
}

TEST(LogPaths, ServerLogPathAndSources) {
  EXPECT_EQ(server_log_path(fs::path("/c"), "/tmp"), fs::path("/c/logs/apps-server.log"));
  EXPECT_EQ(server_log_path(std::nullopt, "/tmp"), fs::path("/tmp/brevora/logs/apps-server.log"));
  auto sources = log_sources("/c/logs/apps-server.log");
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[1].file, fs::path("/c/logs/app.log"));
  EXPECT_EQ(sources[2].file, fs::path("/c/logs/apps.log"));
  EXPECT_EQ(log_sources("apps-server.log")[1].file, fs::path("app.log"));
}

}  // namespace
}  // namespace brevora::testing
