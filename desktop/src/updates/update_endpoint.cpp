// Reading the feed override from the environment's value.
#include "updates/update_endpoint.h"

#include "text_util.h"
#include "web_url.h"

namespace brevora {

// Sorts the variable's value into three outcomes: nothing set for a missing or empty value,
// rejected for one that does not qualify, accepted otherwise, with a log line for the last two.
UpdateEndpointOverride read_update_endpoint(const std::optional<std::string>& value) {
  UpdateEndpointOverride result;
  if (!value || value->empty()) return result;
  std::string text = trim_unicode(*value);
  auto url = parse_web_url(text);
  if (!url || url.value().scheme != "https" || url.value().has_userinfo()) {
    result.rejected = kUpdateEndpointRejection;
    result.log_line = std::string("updates will not be checked: ") + kUpdateEndpointRejection;
    return result;
  }
  // Only this copy is shortened; accepted keeps the query.
  WebUrl shown = url.value();
  shown.query.reset();
  shown.fragment.reset();
  result.accepted = text;
  result.log_line = "updates are read from BREVORA_UPDATE_ENDPOINT: " + shown.serialize();
  return result;
}

}  // namespace brevora
