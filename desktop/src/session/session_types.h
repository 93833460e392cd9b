#pragma once
// What the local server and its watcher need of the sign-in session layer: its tokens, the kept
// session of a profile, and the failures of its calls to the command-line tool. The session layer
// itself implements `KeptSession`.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "outcome.h"

namespace brevora {

struct SessionToken {
  std::string access_token;
  double expires_at = 0;  // seconds since the Unix epoch
  std::optional<std::string> sign_in_id;
  std::optional<uint32_t> role_id;
};

// The text written to a local server's standard input for one token.
std::string token_line(const SessionToken& token);

struct DesktopCallFailure {
  enum class Kind {
    denied,
    expired,
    no_browser_sign_in,
    unreachable,
    not_saved,
    ended,
    not_signed_in,
    role_not_held,
    cancelled,
    gate_closed,
    failed
  };
  Kind kind = Kind::failed;
  std::string text;  // only for `failed`

  static DesktopCallFailure failed(std::string text) { return {Kind::failed, std::move(text)}; }
  // The reason whose name is exactly the tool's error code; none for any other code.
  static std::optional<DesktopCallFailure> from_code(const std::string& code);
  std::string user_text() const;
  bool operator==(const DesktopCallFailure& other) const { return kind == other.kind && text == other.text; }
};

template <typename T>
using CallOutcome = std::variant<T, DesktopCallFailure>;

// One profile's kept browser session, shared between threads; compared by identity only.
class KeptSession {
 public:
  virtual ~KeptSession() = default;
  virtual std::string profile() const = 0;
  // The kept token, unchanged, without renewal and without waiting.
  virtual SessionToken token() const = 0;
  // Asks the keeper for a renewed token, at most once per configured interval.
  virtual void ask_renewal() = 0;
  // Stops keeping the session.
  virtual void end() = 0;
  // The kept token, renewed first when 300 s or less remain; the failure's user text otherwise.
  virtual Outcome<SessionToken> renewed_token() = 0;
  // Switches role through the tool; on success the role id the new token carries, if any.
  virtual CallOutcome<std::optional<uint32_t>> switch_role(uint32_t role_id) = 0;
  // Ends the session, then signs its profile out with the tool.
  virtual std::optional<DesktopCallFailure> sign_out() = 0;
};

// What a start of the local server consumes.
struct ServerSignIn {
  std::string profile;
  SessionToken first_token;
  std::function<void()> ask_renewal;
};

Outcome<ServerSignIn> server_sign_in_renewed(const std::shared_ptr<KeptSession>& session);
ServerSignIn server_sign_in_kept(const std::shared_ptr<KeptSession>& session);

// Drops the server first, then ends the session.
template <typename Server>
void end_server_session(std::optional<Server> server, const std::shared_ptr<KeptSession>& session) {
  server.reset();
  if (session) session->end();
}

}  // namespace brevora
