#include "tests/test_support.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace brevora::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs a mutable string rather than a
  // temporary's constant text.
  std::string pattern = (fs::temp_directory_path() / "brevora-desktop-test-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code overload reports failure without throwing, which matters inside a destructor.
  fs::remove_all(path_, error);
}

ResolvedCli fake_cli(const fs::path& config_directory) {
  ResolvedCli cli;
  cli.kind = CliProgram{FAKE_BREVORA_TOOL};
  cli.config_directory = config_directory;
  cli.working_directory = fs::temp_directory_path();
  return cli;
}

void write_scenario(const fs::path& config_directory, const json& scenario) {
  std::ofstream(config_directory / "fake-scenario.json") << scenario.dump();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<json> read_records(const fs::path& config_directory, const std::string& kind) {
  std::vector<json> records;
  // A record file that doesn't exist yet reads as empty text, so the result is an empty list and
  // callers can poll for records.
  std::istringstream lines(read_file(config_directory / "fake-record.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    json record = json::parse(line, nullptr, false);
    if (record.is_discarded()) continue;
    if (kind.empty() || record.value("kind", "") == kind) records.push_back(record);
  }
  return records;
}

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void RecordingEvents::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Dumping and parsing again turns the ordered payload into plain json, whose objects compare
  // equal whatever order their keys were added in.
  events_.emplace_back(event, json::parse(payload.dump()));
  changed_.notify_all();
}

std::vector<std::pair<std::string, json>> RecordingEvents::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<json> RecordingEvents::named(const std::string& event) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<json> found;
  for (const auto& [name, payload] : events_) {
    if (name == event) found.push_back(payload);
  }
  return found;
}

bool RecordingEvents::wait_for(const std::string& event, size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    size_t seen = 0;
    // Counts the whole history, so events emitted before the wait began also satisfy it.
    for (const auto& entry : events_) seen += entry.first == event;
    return seen >= count;
  });
}

SessionToken FakeSession::token() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return token_;
}

void FakeSession::set_token(SessionToken token) {
  std::lock_guard<std::mutex> lock(mutex_);
  token_ = std::move(token);
}

Outcome<SessionToken> FakeSession::renewed_token() {
  if (renewal_failure) return fail(*renewal_failure);
  return token();
}

CallOutcome<std::optional<uint32_t>> FakeSession::switch_role(uint32_t role_id) {
  // A configured failure returns before the token is replaced, leaving the session on its old
  // role.
  if (switch_failure) return *switch_failure;
  set_token(make_token("role-" + std::to_string(role_id) + "-token", role_id));
  return std::optional<uint32_t>(role_id);
}

SessionToken make_token(const std::string& text, std::optional<uint32_t> role) {
  SessionToken token;
  token.access_token = text;
  token.expires_at = 1700000000.5;
  token.role_id = role;
  return token;
}

bool process_gone(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // no such process any more
  struct pollfd poll_fd = {fd, POLLIN, 0};
  // A pidfd turns readable once its process ends; the zero timeout makes this a check, not a wait.
  bool ended = ::poll(&poll_fd, 1, 0) == 1;
  ::close(fd);
  return ended;
}

}  // namespace brevora::testing
