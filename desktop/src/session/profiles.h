#pragma once
// The tool's profiles as the desktop program sees them: listed, renamed, forgotten, and the one a
// resume would start from. The tool keeps them; each operation here is one run of it.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bundled.h"
#include "launch_gate.h"
#include "outcome.h"

namespace brevora {

struct ProfileRow {
  std::string name;
  std::optional<std::string> endpoint;
  std::string token_store;
  bool is_default = false;
  std::optional<bool> terminal_signed_in;
};
nlohmann::ordered_json profile_row_json(const ProfileRow& row);

// The tool's "auth list -o json" output; the failure is "unexpected profile listing: {}".
Outcome<std::vector<ProfileRow>> read_profile_listing(const std::string& output);

struct BrowserSession {
  std::string name;
};
struct OtherStore {
  std::string name;
};
struct NoProfile {};
using ProfileToResume = std::variant<BrowserSession, OtherStore, NoProfile>;

// Runs the tool through these; tests hand in a fake tool's resolution.
struct ProfileTool {
  LaunchGate& gate;
  const ResolvedCli* cli = nullptr;  // none: the published one
  std::function<void(const std::string&)> logger;
};

Outcome<std::vector<ProfileRow>> list_profile_rows(const ProfileTool& tool);
// The named profile's row, or without a name the default one.
Outcome<ProfileToResume> profile_to_resume(const ProfileTool& tool, const std::optional<std::string>& name);
Done rename_profile(const ProfileTool& tool, const std::string& name, const std::optional<std::string>& new_name);
Done remove_profile(const ProfileTool& tool, const std::string& name);
// Makes the named profile the tool's current one ("auth use").
Done use_profile(const ProfileTool& tool, const std::string& name);

// A run of the tool whose error output is logged line by line when it succeeds.
Outcome<std::string> run_logged_cli(const ProfileTool& tool, const std::vector<std::string>& args,
                                    const std::string& label);

}  // namespace brevora
