#pragma once
// What hangs on the browser sign-in in flight: its reports turned into window events while it is
// still the one in flight, and the approval page opened in the user's browser on request.
#include <functional>
#include <memory>
#include <string>

#include "event_sink.h"
#include "outcome.h"
#include "session/desktop_calls.h"
#include "session/session_layer.h"

namespace brevora {

// Opens a web address with the user's default browser; the shell supplies it.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Done open(const std::string& url) = 0;
};

// The progress callback of one sign-in: "sign-in-code" and "sign-in-switched-to", only while current.
ProgressSink forward_sign_in_progress(std::shared_ptr<EventSink> events, std::shared_ptr<SignInInFlight> sign_ins,
                                      std::shared_ptr<CallCancel> cancel);

Done open_approval_page(UrlOpener& opener, const SignInInFlight& sign_ins);

}  // namespace brevora
