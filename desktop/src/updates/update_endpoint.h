#pragma once
// The feed address a tester may put in BREVORA_UPDATE_ENDPOINT instead of the compiled-in feed:
// only an https URL without a user or password is used, and the log shows it without its query
// and fragment, which may carry a signed token.
#include <optional>
#include <string>

namespace brevora {

struct UpdateEndpointOverride {
  std::optional<std::string> accepted;  // the URL checks use, as given (trimmed)
  std::optional<std::string> rejected;  // the rejection text
  std::optional<std::string> log_line;  // what start-up writes to the shell log; none without a value
};

inline constexpr const char* kUpdateEndpointRejection =
    "BREVORA_UPDATE_ENDPOINT must be an https URL without a user or password";

// The override for the variable's value (absent when it is not set).
UpdateEndpointOverride read_update_endpoint(const std::optional<std::string>& value);

}  // namespace brevora
