/*
 * Builds the token line, the failure texts and the sign-in a server is started with. The two
 * sign-in builders differ in their token: one asks the session for a renewed token and can fail,
 * the other takes the one the session holds. Both attach a callback that requests a later renewal.
 */
#include "session/session_types.h"

#include <nlohmann/json.hpp>

namespace brevora {

std::string token_line(const SessionToken& token) {
  nlohmann::json line = nlohmann::json::object();
  line["access_token"] = token.access_token;
  line["expires_at"] = token.expires_at;
  // Without a role the key is left out, not written as null. dump() escapes line breaks inside
  // strings, so the added newline is the only one.
  if (token.role_id) line["role_id"] = *token.role_id;
  return line.dump() + "\n";
}

std::string DesktopCallFailure::user_text() const {
  switch (kind) {
    case Kind::denied: return "the sign-in was declined";
    case Kind::expired: return "the sign-in code expired";
    case Kind::no_browser_sign_in: return "this server does not offer browser sign-in";
    case Kind::unreachable: return "the Brevora server could not be reached";
    case Kind::not_saved: return "this computer could not keep the sign-in";
    case Kind::ended: return "the session ended";
    case Kind::not_signed_in: return "this profile is not signed in";
    case Kind::role_not_held: return "you do not hold that role any more";
    case Kind::cancelled: return "the sign-in was cancelled";
    case Kind::gate_closed: return "Brevora is installing an update";
    // Only this kind shows its own `text`; the others have fixed wording.
    case Kind::failed: return text;
  }
  return text;
}

Outcome<ServerSignIn> server_sign_in_renewed(const std::shared_ptr<KeptSession>& session) {
  auto token = session->renewed_token();
  if (!token) return fail(token.error());
  // The callback holds the session weakly, so it does not keep it alive; once the session is gone,
  // a call does nothing.
  std::weak_ptr<KeptSession> weak = session;
  return ServerSignIn{session->profile(), token.take(), [weak] {
                        if (auto kept = weak.lock()) kept->ask_renewal();
                      }};
}

ServerSignIn server_sign_in_kept(const std::shared_ptr<KeptSession>& session) {
  std::weak_ptr<KeptSession> weak = session;
  return ServerSignIn{session->profile(), session->token(), [weak] {
                        if (auto kept = weak.lock()) kept->ask_renewal();
                      }};
}

}  // namespace brevora
