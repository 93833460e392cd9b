#pragma once
// The page's content security policy. Scripts come from the page's own origin plus the hashes
// computed at build time; nothing grants inline scripts wholesale.
#include <string>
#include <string_view>
#include <vector>

namespace brevora::ui_pack {

// Origins through which the shell's script bridge reaches the program: a scheme of the shell's
// own and an origin of its own on a loopback name.
inline constexpr std::string_view kBridgeOrigins = "ipc: http://ipc.localhost";

// The policy before the script hashes are added.
std::string base_content_policy();

// `policy` with each source expression appended to its script-src directive, in the order given.
std::string with_script_sources(std::string_view policy, const std::vector<std::string>& sources);

}  // namespace brevora::ui_pack
