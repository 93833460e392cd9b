#include "session/desktop_calls.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include <nlohmann/json.hpp>

#include "confined_child.h"
#include "logs/redact.h"
#include "platform/line_reader.h"
#include "session/server_events.h"
#include "session/token_lines.h"
#include "text_util.h"
#include "web_url.h"

namespace brevora {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr size_t kErrorTextLimit = 1u << 20;

// Lines of the tool's standard output, handed from its reader thread to the call.
struct LineChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool closed = false;

  void send(std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::move(line));
    changed.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    changed.notify_all();
  }
  enum class Got { line, nothing, closed };
  Got receive(std::string& line, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, limit, [&] { return !lines.empty() || closed; });
    if (!lines.empty()) {
      line = std::move(lines.front());
      lines.pop_front();
      return Got::line;
    }
    return closed ? Got::closed : Got::nothing;
  }
};

// The tool's error output, gathered as it comes. A process the tool left behind may hold the pipe
// open long after the tool ended, so what has come by the time it is asked for is what counts.
struct ErrorText {
  std::mutex mutex;
  std::condition_variable changed;
  std::string text;
  bool ended = false;

  void add(const char* bytes, size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    text.append(bytes, size);
  }
  // The limit cut the output inside a word: that word may be any part of a secret, so it goes.
  void drop_cut_word() {
    std::lock_guard<std::mutex> lock(mutex);
    size_t kept = text.find_last_of(" \t\r\n");
    text.resize(kept == std::string::npos ? 0 : kept + 1);
  }
  void end() {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
  }
  std::string wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, limit, [&] { return ended; });
    return text;
  }
};

void forward_pipe_lines(platform::UniqueFd fd, std::shared_ptr<LineChannel> channel) {
  if (fd.valid()) {
    platform::LineReader reader(std::move(fd));
    std::string line;
    while (reader.next_line(line)) channel->send(line);
  }
  channel->close();
}

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void read_pipe_to_end(platform::UniqueFd fd, std::shared_ptr<ErrorText> error) {
  if (fd.valid()) {
    char buffer[8192];
    size_t kept = 0;
    bool cut = false;
    for (;;) {
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Only the start of an endless error output is kept; the rest is read and dropped.
      size_t take = std::min(static_cast<size_t>(n), kErrorTextLimit - std::min(kept, kErrorTextLimit));
      if (take > 0) error->add(buffer, take);
      if (take < static_cast<size_t>(n) && !cut) {
        cut = true;
        if (!is_space_byte(buffer[take])) error->drop_cut_word();
      }
      kept += take;
    }
  }
  error->end();
}

std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// One JSON object read strictly (the token line's reading, done once per line), or none.
std::optional<json> json_object(std::string_view text) {
  auto value = read_strict_value(text);
  if (!value || !value.value().is_object()) return std::nullopt;
  return value.take();
}

std::optional<std::string> string_key(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Unicode White_Space and the C0 and C1 controls, which no link shown to the user may hold.
bool space_or_control(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> points;
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

struct LineVerdict {
  bool answered = false;
  std::optional<DesktopCallFailure> refusal;
};

constexpr const char* kNotOneToShow = "the sign-in's code or approval page is not one to show";

// A text shown on one line: valid UTF-8 without control characters or line breaks.
bool one_line_text(const std::string& text) {
  if (!is_valid_utf8(text)) return false;
  for (char32_t c : code_points(text)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return false;
  }
  return true;
}

// A token line answers the call; one whose expiry no clock here can hold refuses it with the reason.
LineVerdict take_token(const std::optional<json>& object, std::optional<SessionToken>& token) {
  LineVerdict verdict;
  if (!object) return verdict;
  token = token_from_value(*object);
  verdict.answered = token.has_value();
  // Known from now on, so the tool's error output of this very run cannot show it in the log.
  if (token) remember_handed_token(token->access_token);
  if (!token && expiry_beyond_clock(*object)) {
    verdict.refusal = DesktopCallFailure::failed("the tool's token expires later than this computer's clock can tell");
  }
  return verdict;
}

}  // namespace

struct CliSessionCalls::Run {
  std::string subcommand;
  std::vector<std::string> args;  // after "auth" and the subcommand
  std::chrono::milliseconds deadline{0};
  std::shared_ptr<CallCancel> cancel;
  bool stop_when_interrupted = false;  // a sign-in or sign-out is not let finish after a cancel or a closing gate
  std::chrono::milliseconds grace{0};
  // Offered every line that is no error line, with its object when it is one; says whether it
  // answered or refused the call.
  std::function<LineVerdict(const std::optional<json>& object)> take_line;

  std::string label() const { return "brevora auth " + subcommand; }
};

Done refuse_option_like(const std::string& what, const std::string& value) {
  if (!value.empty() && value[0] == '-') return fail(what + " may not begin with \"-\": " + value);
  return {};
}

Outcome<SignInProgress> check_approval_line(const std::string& user_code, const std::string& link,
                                            double expires_at) {
  const char* refusal = kNotOneToShow;
  if (user_code.empty() || user_code.size() > 64) return fail(refusal);
  for (unsigned char c : user_code) {
    if (c < 0x21 || c > 0x7E) return fail(refusal);
  }
  if (!is_valid_utf8(link)) return fail(refusal);
  for (char32_t c : code_points(link)) {
    if (space_or_control(c)) return fail(refusal);
  }
  auto url = parse_web_url(link);
  // A user part would make the page look like one host while opening another.
  if (!url || url.value().has_userinfo()) return fail(refusal);
  SignInProgress approval;
  approval.user_code = user_code;
  approval.link = url.value().serialize();
  approval.expires_at = expires_at;
  return approval;
}

std::vector<std::string> stderr_log_lines(const std::string& label, const std::string& stderr_bytes) {
  std::vector<std::string> lines;
  // Redacted whole, before any log sees a line of it: a tool may well print its bearer token on a
  // failure, and a secret a line break cuts in two is only whole in the whole text.
  std::string text = redact_secrets(utf8_lossy(stderr_bytes));
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = trim_unicode(std::string_view(text).substr(start, end - start));
    if (!line.empty()) lines.push_back(label + ": " + line);
    start = end + 1;
  }
  return lines;
}

CliSessionCalls::CliSessionCalls(std::shared_ptr<LaunchGate> gate, std::function<void(const std::string&)> log_sink,
                                 std::shared_ptr<DesktopChildren> children, const ResolvedCli* cli,
                                 DesktopCallTimings timings)
    : gate_(std::move(gate)),
      log_sink_(std::move(log_sink)),
      children_(std::move(children)),
      cli_(cli),
      timings_(timings) {}

std::optional<DesktopCallFailure> CliSessionCalls::run_desktop_call(Run& run) {
  const std::string label = run.label();
  // The page chooses profile names and endpoints: none of them may pass for an option of the tool.
  for (size_t i = 0; i + 1 < run.args.size(); ++i) {
    const char* what = run.args[i] == "--profile" ? "a profile name" : run.args[i] == "--endpoint" ? "an endpoint" : nullptr;
    if (!what) continue;
    Done plain = refuse_option_like(what, run.args[i + 1]);
    if (!plain) return DesktopCallFailure::failed(plain.error());
  }

  auto begun = gate_->begin_launch();
  if (!std::holds_alternative<LaunchPermit>(begun)) return DesktopCallFailure{DesktopCallFailure::Kind::gate_closed, ""};
  LaunchPermit permit = std::move(std::get<LaunchPermit>(begun));
  if (run.cancel && run.cancel->is_cancelled()) return DesktopCallFailure{DesktopCallFailure::Kind::cancelled, ""};

  auto command = cli_ ? cli_command(*cli_, permit) : cli_command(permit);
  if (!command) return DesktopCallFailure::failed(command.error());
  platform::Command prepared = command.take();
  prepared.args.push_back("auth");
  prepared.args.push_back(run.subcommand);
  for (const auto& arg : run.args) prepared.args.push_back(arg);
  prepared.stdin_mode = platform::Stdio::null;
  prepared.stdout_mode = platform::Stdio::piped;
  prepared.stderr_mode = platform::Stdio::piped;
  auto spawned = spawn_confined(prepared, label);
  if (!spawned) return DesktopCallFailure::failed(spawned.error());

  auto guarded = std::make_shared<GuardedChild>();
  guarded->child = spawned.take();
  auto lines = std::make_shared<LineChannel>();
  auto error_text = std::make_shared<ErrorText>();
  std::thread(forward_pipe_lines, std::move(guarded->child.child.stdout_read), lines).detach();
  std::thread(read_pipe_to_end, std::move(guarded->child.child.stderr_read), error_text).detach();
  if (children_) children_->register_child(guarded, run.grace);

  const auto deadline = Clock::now() + run.deadline;
  std::optional<DesktopCallFailure> outcome;  // a refusal read from the output
  bool answered = false;
  std::optional<DesktopCallFailure> interrupted;
  std::optional<std::string> error_code;
  bool tool_ended = false;
  for (;;) {
    if (answered || outcome) break;
    if (run.cancel && run.cancel->is_cancelled()) {
      interrupted = DesktopCallFailure{DesktopCallFailure::Kind::cancelled, ""};
      break;
    }
    if (gate_->is_closed()) {
      interrupted = DesktopCallFailure{DesktopCallFailure::Kind::gate_closed, ""};
      break;
    }
    if (Clock::now() >= deadline) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(run.deadline).count();
      interrupted = DesktopCallFailure::failed(label + " gave no answer within " + std::to_string(seconds) + " seconds");
      break;
    }
    std::string line;
    auto got = lines->receive(line, timings_.poll);
    if (got == LineChannel::Got::closed) break;
    if (got == LineChannel::Got::nothing) {
      // Once the tool has ended, what it printed is in the pipe and reaches the channel within a
      // poll; a process it left behind may keep the pipe open, but has no answer to give.
      if (tool_ended) break;
      tool_ended = wait_child_exit(guarded, std::chrono::milliseconds(0));
      continue;
    }
    if (!is_valid_utf8(line)) continue;
    auto object = json_object(without_line_end(line));
    if (object) {
      if (auto code = string_key(*object, "error")) {
        error_code = *code;  // a later answer still wins
        continue;
      }
    }
    LineVerdict verdict = run.take_line(object);
    answered = verdict.answered;
    outcome = verdict.refusal;
  }

  bool stop_at_once = outcome.has_value() || (interrupted && run.stop_when_interrupted);
  if (!stop_at_once && !wait_child_exit(guarded, timings_.exit_wait)) stop_at_once = true;
  if (stop_at_once) {
    std::lock_guard<std::mutex> lock(guarded->mutex);
    Done stopped = guarded->child.stop();
    if (!stopped && log_sink_) log_sink_(label + " was not seen to end: " + stopped.error());
  }

  permit.release();
  std::string stderr_bytes = error_text->wait(timings_.stderr_wait);
  if (log_sink_) {
    for (const auto& entry : stderr_log_lines(label, stderr_bytes)) log_sink_(entry);
  }
  if (interrupted) return interrupted;
  if (outcome) return outcome;
  if (answered) return std::nullopt;
  if (error_code) {
    if (auto known = DesktopCallFailure::from_code(*error_code)) return known;
  }
  std::string message = cli_error_message(stderr_bytes);
  if (!message.empty()) return DesktopCallFailure::failed(message);
  return DesktopCallFailure::failed(label + " gave no answer");
}

CallOutcome<SessionToken> CliSessionCalls::sign_in(const std::string& profile, const std::string& endpoint,
                                                   const ProgressSink& progress, std::shared_ptr<CallCancel> cancel) {
  std::optional<SessionToken> token;
  bool approval_accepted = false;
  Run run;
  run.subcommand = "desktop-sign-in";
  run.args = {"--profile", profile, "--endpoint", endpoint, "--exit-with-parent", std::to_string(::getpid())};
  run.deadline = timings_.sign_in_deadline;
  run.cancel = std::move(cancel);
  run.stop_when_interrupted = true;
  run.take_line = [&](const std::optional<json>& object) {
    LineVerdict verdict;
    if (object) {
      if (auto switched = string_key(*object, "switched_to")) {
        SignInProgress report;
        report.switched_to = *switched;
        // Shown to the user as one line: a text that could pass for more is not an address.
        if (!one_line_text(*switched)) {
          verdict.refusal = DesktopCallFailure::failed("the address the sign-in switched to is not one to show");
          return verdict;
        }
        if (progress) progress(report);
        return verdict;
      }
      auto code = string_key(*object, "user_code");
      auto link = string_key(*object, "link");
      auto expires = object->find("expires_at");
      if (!approval_accepted && code && link && expires != object->end() && expires->is_number()) {
        auto approval = check_approval_line(*code, *link, expires->get<double>());
        if (!approval) {
          verdict.refusal = DesktopCallFailure::failed(approval.error());
          return verdict;
        }
        approval_accepted = true;
        if (progress) progress(approval.value());
        return verdict;
      }
    }
    return take_token(object, token);
  };
  if (auto failure = run_desktop_call(run)) return *failure;
  return *token;
}

CallOutcome<SessionToken> CliSessionCalls::run_token_call(Run& run) {
  std::optional<SessionToken> token;
  run.deadline = timings_.call_deadline;
  run.grace = timings_.renewal_grace;
  run.take_line = [&](const std::optional<json>& object) { return take_token(object, token); };
  if (auto failure = run_desktop_call(run)) return *failure;
  return *token;
}

CallOutcome<SessionToken> CliSessionCalls::token(const std::string& profile, bool renew,
                                                 std::shared_ptr<CallCancel> cancel) {
  Run run;
  run.subcommand = "desktop-token";
  run.args = {"--profile", profile};
  if (renew) run.args.push_back("--renew");
  run.cancel = std::move(cancel);
  return run_token_call(run);
}

CallOutcome<SessionToken> CliSessionCalls::switch_role(const std::string& profile, uint32_t role_id) {
  Run run;
  run.subcommand = "desktop-switch-role";
  run.args = {"--profile", profile, "--role-id", std::to_string(role_id)};
  return run_token_call(run);
}

CallOutcome<bool> CliSessionCalls::sign_out(const std::string& profile) {
  std::optional<bool> signed_out;
  Run run;
  run.subcommand = "desktop-sign-out";
  run.args = {"--profile", profile};
  run.deadline = timings_.call_deadline;
  run.stop_when_interrupted = true;
  run.take_line = [&](const std::optional<json>& object) {
    if (object) {
      auto value = object->find("signed_out");
      if (value != object->end() && value->is_boolean()) signed_out = value->get<bool>();
    }
    return LineVerdict{signed_out.has_value(), std::nullopt};
  };
  if (auto failure = run_desktop_call(run)) return *failure;
  return *signed_out;
}

}  // namespace brevora
