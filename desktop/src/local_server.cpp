/*
 * Starts the command-line tool as a local server, hands it a token and waits until it accepts
 * connections. The order is fixed: stderr reader, token over stdin, handshake line from stdout,
 * event reader, port check. When one of these steps fails, the LocalServer is destroyed, and its
 * destructor ends the job and the child. The two reader threads are detached and hold copies and
 * shared or weak pointers, so they may outlive the server object. TailLines carries the latest
 * stderr lines from its reader to the failure text.
 */
#include "local_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "logs/redact.h"
#include "platform/os_error.h"
#include "session/server_events.h"
#include "text_util.h"

namespace brevora {
namespace {

constexpr const char* kLabel = "brevora app serve";
constexpr const char* kTailLabel = "the local server";

bool try_connect(uint16_t port, std::chrono::milliseconds limit) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = false;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (rc == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    struct pollfd poll_fd = {fd, POLLOUT, 0};
    if (::poll(&poll_fd, 1, static_cast<int>(limit.count())) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      // poll also wakes for a refused connection, so the outcome is read from SO_ERROR, where 0
      // means connected.
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return connected;
}

}  // namespace

void TailLines::push(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The 17th line pushes out the first, so the tail holds the latest 16.
  if (lines_.size() >= 16) lines_.pop_front();
  lines_.push_back(first_chars(line, 1000));
}

std::vector<std::string> TailLines::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

void TailLines::mark_done() {
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  done_changed_.notify_all();
}

bool TailLines::wait_done(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping, so an earlier mark_done is not missed; false means
  // the limit passed first.
  return done_changed_.wait_for(lock, limit, [this] { return done_; });
}

LocalServer::~LocalServer() {
  Done report;
  if (child.job) {
    Done ended = end_job_members(*child.job);
    Done terminated = terminate_job_object(*child.job->job);
    if (!terminated) {
      report = terminated;
    } else if (!ended) {
      report = ended;
    }
  }
  // Ending the job does not collect the child's exit status, so an unreaped child still goes
  // through kill, which does.
  if (!child.reaped && child.child.link) {
    Done killed = child.kill();
    (void)killed;
  }
  if (!report && log) log("local server not ended by its job object: " + report.error());
}

void read_server_stderr(platform::LineReader& output, const ShellLogSink& log, TailLines& tail) {
  std::string line;
  // Each line is logged as it comes, so a secret a line break cuts in two is hidden by a redactor
  // that remembers the end of the line before.
  LineRedactor redactor;
  // A line that is not valid UTF-8 is read lossily rather than ending the reader: the lines after
  // it still matter to the log and to a failing start.
  while (output.next_line(line)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The log and the tail both take the redacted text, because the tail ends up in failure
    // messages.
    std::string shown = redactor.Next(utf8_lossy(line));
    if (log) log("local server: " + shown);
    tail.push(shown);
  }
  output.close();
  // Marked only after the last push, since a waiter goes on to read the tail as soon as it is
  // done.
  tail.mark_done();
}

std::string local_server_start_failure(TailLines& tail, ConfinedChild& child, const std::string& stage,
                                       const LocalServerTimings& timings) {
  // A server that exits within this time is reported with its status; one that does not is killed
  // and reported as hung. code stays empty after the kill, which is what selects the wording
  // below.
  auto code = child.wait_until(timings.exit_wait);
  if (!code) {
    Done killed = child.kill();
    (void)killed;
  }
  // The wait is bounded because a process the child started may keep stderr open after the child's
  // exit. The lines gathered by then are used.
  tail.wait_done(timings.stderr_wait);
  std::string joined;
  for (const auto& line : tail.lines()) {
    if (!joined.empty()) joined += "\n";
    joined += line;
  }
  std::string message = cli_error_message(joined);
  std::string label = kTailLabel;
  if (code) {
    std::string status = platform::exit_status_text(*code);
    if (message.empty()) return label + " exited " + stage + " (" + status + ") and said nothing";
    return label + " exited " + stage + " (" + status + "): " + message;
  }
  if (message.empty()) return label + " hung " + stage + " and was stopped";
  return label + " hung " + stage + " and was stopped: " + message;
}

bool wait_for_port(uint16_t port, const LocalServerTimings& timings) {
  const auto deadline = std::chrono::steady_clock::now() + timings.port_deadline;
  for (;;) {
    if (try_connect(port, timings.connect_limit)) return true;
    std::this_thread::sleep_for(timings.connect_pause);
    // Tested after an attempt and a pause, so even a zero deadline gets one attempt, and the total
    // can overrun by about connect_limit plus connect_pause.
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// The permit is only borrowed, so the caller has to hold it until this returns for the gate to
// count the whole start.
Outcome<std::unique_ptr<LocalServer>> spawn_local_server(const LaunchPermit& permit, ServerSignIn sign_in,
                                                         ShellLogSink log, const LocalServerOptions& options) {
  const ResolvedCli& cli = options.cli ? *options.cli : resolved_cli();
  const LocalServerTimings& timings = options.timings;
  auto command = cli_command(cli, permit);
  if (!command) return fail(command.error());
  command.value()
      .arg("app")
      .arg("serve")
      .arg("--exit-with-parent")
      .arg(std::to_string(::getpid()))
      .arg("--profile")
      .arg(sign_in.profile)
      .arg("--token-from-stdin");
  // The profile goes as an argument and the token over stdin, so variables inherited from this
  // process must not bring in others.
  command.value().env_remove = {"BREVORA_PROFILE", "BREVORA_ENDPOINT", "BREVORA_TOKEN", "BREVORA_INSECURE"};
  command.value().stdin_mode = platform::Stdio::piped;
  command.value().stdout_mode = platform::Stdio::piped;
  command.value().stderr_mode = platform::Stdio::piped;
  auto spawned = spawn_confined(command.take(), kLabel);
  if (!spawned) return fail(spawned.error());
  auto server = std::make_unique<LocalServer>();
  server->child = spawned.take();
  server->child.stop_limit = timings.stop_limit;
  server->log = log;

  if (!server->child.child.stderr_read.valid()) return fail("sidecar produced no stderr");
  auto tail = std::make_shared<TailLines>();
  {
    // Reading starts before the token is handed over, so the child does not stall on a full stderr
    // pipe and its words can reach the tail if a later step fails.
    auto reader = std::make_shared<platform::LineReader>(std::move(server->child.child.stderr_read));
    std::thread([reader, log, tail] { read_server_stderr(*reader, log, *tail); }).detach();
  }

  if (!server->child.child.stdin_write.valid()) return fail("sidecar has no stdin");
  server->token_pipe = std::make_shared<TokenPipe>(std::move(server->child.child.stdin_write));
  if (!server->token_pipe->hand_token(sign_in.first_token)) {
    return fail(local_server_start_failure(*tail, server->child, "before taking its token", timings));
  }

  if (!server->child.child.stdout_read.valid()) return fail("sidecar produced no stdout");
  auto output = std::make_shared<platform::LineReader>(std::move(server->child.child.stdout_read));
  std::string line;
  // A read error or invalid UTF-8 kills the child at once. A result that is neither a line nor an
  // error goes to local_server_start_failure, which finds out whether the server exited or hung.
  auto result = output->read_line(line, timings.handshake_limit);
  if (result == platform::LineReader::Result::line && !is_valid_utf8(line)) {
    Done killed = server->child.kill();
    (void)killed;
    return fail("reading handshake: stream did not contain valid UTF-8");
  }
  if (result == platform::LineReader::Result::error) {
    Done killed = server->child.kill();
    (void)killed;
    return fail("reading handshake: " + platform::os_error_text(output->last_error()));
  }
  if (result != platform::LineReader::Result::line) {
    return fail(local_server_start_failure(*tail, server->child, "before announcing a port", timings));
  }
  auto raw = check_handshake(trim_unicode(line));
  if (!raw) {
    Done killed = server->child.kill();
    (void)killed;
    return fail(raw.error());
  }
  server->handshake = handshake_from(raw.value(), sign_in.profile);
  server->control_token = raw.value().control_token;
  server->control_token_pin = SecretPin(server->control_token);
  server->directories = raw.value().directories;

  {
    // Held weakly, so the detached thread does not keep the token pipe alive once the server has
    // let go of it.
    std::weak_ptr<TokenPipe> pipe = server->token_pipe;
    auto ask_renewal = sign_in.ask_renewal;
    std::thread([output, pipe, ask_renewal] {
      read_server_events(
          *output, [&] { if (ask_renewal) ask_renewal(); },
          [&](uint32_t role) {
            if (auto kept = pipe.lock()) kept->record_followed_role(role);
          });
    }).detach();
  }

  // An announced port may not accept connections yet, so the server is returned only after one has
  // succeeded.
  if (!wait_for_port(raw.value().port, timings)) {
    return fail(local_server_start_failure(*tail, server->child,
                                           "before answering on port " + std::to_string(raw.value().port), timings));
  }
  return server;
}

}  // namespace brevora
