#pragma once
// The four desktop session calls of the command-line tool (sign-in, token, role switch, sign-out).
// Each run is confined, passes the launch gate, is registered so that closing the window can stop
// it, and is read line by line until its answer, a refusal, the end of its output, a cancel, a
// closing gate or its deadline. Failures are values, never exceptions.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bundled.h"
#include "launch_gate.h"
#include "outcome.h"
#include "session/desktop_children.h"
#include "session/session_layer.h"
#include "session/session_types.h"

namespace brevora {

// Every waiting time of a call; tests shorten them.
struct DesktopCallTimings {
  std::chrono::milliseconds sign_in_deadline{900000};
  std::chrono::milliseconds call_deadline{180000};
  std::chrono::milliseconds exit_wait{5000};
  std::chrono::milliseconds stderr_wait{1000};
  std::chrono::milliseconds poll{100};
  // How long closing the window lets a token or role-switch call finish by itself.
  std::chrono::milliseconds renewal_grace{5000};
};

using ProgressSink = std::function<void(const SignInProgress&)>;

class SessionCalls {
 public:
  virtual ~SessionCalls() = default;
  virtual CallOutcome<SessionToken> sign_in(const std::string& profile, const std::string& endpoint,
                                            const ProgressSink& progress, std::shared_ptr<CallCancel> cancel) = 0;
  virtual CallOutcome<SessionToken> token(const std::string& profile, bool renew,
                                          std::shared_ptr<CallCancel> cancel) = 0;
  virtual CallOutcome<SessionToken> switch_role(const std::string& profile, uint32_t role_id) = 0;
  // The `signed_out` value the tool wrote.
  virtual CallOutcome<bool> sign_out(const std::string& profile) = 0;
};

class CliSessionCalls : public SessionCalls {
 public:
  CliSessionCalls(std::shared_ptr<LaunchGate> gate, std::function<void(const std::string&)> log_sink,
                  std::shared_ptr<DesktopChildren> children, const ResolvedCli* cli = nullptr,
                  DesktopCallTimings timings = {});

  CallOutcome<SessionToken> sign_in(const std::string& profile, const std::string& endpoint,
                                    const ProgressSink& progress, std::shared_ptr<CallCancel> cancel) override;
  CallOutcome<SessionToken> token(const std::string& profile, bool renew, std::shared_ptr<CallCancel> cancel) override;
  CallOutcome<SessionToken> switch_role(const std::string& profile, uint32_t role_id) override;
  CallOutcome<bool> sign_out(const std::string& profile) override;

 private:
  struct Run;
  std::optional<DesktopCallFailure> run_desktop_call(Run& run);
  // A token or role-switch call: answered by the first token line.
  CallOutcome<SessionToken> run_token_call(Run& run);

  std::shared_ptr<LaunchGate> gate_;
  std::function<void(const std::string&)> log_sink_;
  std::shared_ptr<DesktopChildren> children_;
  const ResolvedCli* cli_;
  DesktopCallTimings timings_;
};

// An approval line's code and link as they may be shown: the link normalised, or a refusal.
Outcome<SignInProgress> check_approval_line(const std::string& user_code, const std::string& link,
                                            double expires_at);

// One "{label}: {line}" per non-blank line of the tool's error output, trimmed.
std::vector<std::string> stderr_log_lines(const std::string& label, const std::string& stderr_bytes);

// Refuses a profile name, new name or endpoint the tool would read as an option of its own.
Done refuse_option_like(const std::string& what, const std::string& value);

}  // namespace brevora
