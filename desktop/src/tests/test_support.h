#pragma once
// Helpers shared by the desktop tests: temporary folders, the fake tool, a fake kept session and a
// recording event sink.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bundled.h"
#include "event_sink.h"
#include "session/session_types.h"

namespace brevora::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The fake tool run from a configuration directory of the test's own.
ResolvedCli fake_cli(const fs::path& config_directory);
void write_scenario(const fs::path& config_directory, const json& scenario);
std::vector<json> read_records(const fs::path& config_directory, const std::string& kind = "");
std::string read_file(const fs::path& path);
// Writes the text as the whole file, making its folders first.
void write_file(const fs::path& path, const std::string& text);

// Polls until the predicate holds or the limit passes (generous limits: CI machines are slow).
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit = 30s);

class RecordingEvents : public EventSink {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  std::vector<std::pair<std::string, json>> all() const;
  std::vector<json> named(const std::string& event) const;
  bool wait_for(const std::string& event, size_t count, std::chrono::milliseconds limit = 60s) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> events_;
};

class FakeSession : public KeptSession {
 public:
  explicit FakeSession(std::string profile, SessionToken token) : profile_(std::move(profile)), token_(std::move(token)) {}
  std::string profile() const override { return profile_; }
  SessionToken token() const override;
  void set_token(SessionToken token);
  void ask_renewal() override { ++renewals; }
  void end() override { ++ends; }
  Outcome<SessionToken> renewed_token() override;
  CallOutcome<std::optional<uint32_t>> switch_role(uint32_t role_id) override;
  std::optional<DesktopCallFailure> sign_out() override {
    end();
    return sign_out_failure;
  }

  std::atomic<int> renewals{0};
  std::atomic<int> ends{0};
  std::optional<std::string> renewal_failure;
  std::optional<DesktopCallFailure> switch_failure;
  std::optional<DesktopCallFailure> sign_out_failure;

 private:
  std::string profile_;
  mutable std::mutex mutex_;
  SessionToken token_;
};

SessionToken make_token(const std::string& text, std::optional<uint32_t> role = std::nullopt);

// Whether a process has ended, asked through a pidfd of the test's own.
bool process_gone(pid_t pid);

}  // namespace brevora::testing
