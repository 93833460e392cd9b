#include "content_policy.hpp"

#include <stdexcept>

namespace brevora::ui_pack {

// Two additions to the frames: an app's download link (a blob or data URL) navigates the app's
// own frame before the web view turns it into a download, so the frames' sources must admit those
// two schemes or the download never starts; neither reaches the bridge, which only the program's
// own top page has. And the program's pages are never framed by anyone (an app framing the real
// "Add a profile" form would have it filled in under its own words).
std::string base_content_policy() {
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
         "script-src 'self'; frame-src http://127.0.0.1:* http://localhost:* blob: data:; "
         "frame-ancestors 'none'; connect-src 'self' " +
         std::string(kBridgeOrigins);
}

std::string with_script_sources(std::string_view policy, const std::vector<std::string>& sources) {
  constexpr std::string_view directive = "script-src";
  std::size_t at = std::string_view::npos;
  for (std::size_t from = 0; (at = policy.find(directive, from)) != std::string_view::npos; from = at + 1) {
    bool starts = at == 0 || policy[at - 1] == ' ' || policy[at - 1] == ';';
    bool ends = at + directive.size() < policy.size() && policy[at + directive.size()] == ' ';
    if (starts && ends) break;
  }
  if (at == std::string_view::npos) throw std::invalid_argument("the policy has no script-src directive");
  std::size_t end = policy.find(';', at);
  if (end == std::string_view::npos) end = policy.size();
  std::string out(policy.substr(0, end));
  for (const auto& source : sources) out += " " + source;
  out += policy.substr(end);
  return out;
}

}  // namespace brevora::ui_pack
