#pragma once
// The Locations panel of the settings screen: where the tool, the configuration, the logs and the
// four directories the running local server announced live on this machine, and opening one of
// them in the file manager. The tool and configuration rows are fixed at start-up; the others
// follow the local server as it starts, stops and restarts.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bundled.h"
#include "handshake.h"
#include "outcome.h"
#include "server_state.h"
#include "shell/shell.h"

namespace brevora {

enum class LocationKind { program, directory, file };

struct LocationRow {
  std::optional<std::string> path;
  std::optional<std::string> note;
  std::string key;
  std::string group;
  std::string label;
  std::string action;
  LocationKind kind = LocationKind::directory;
};
nlohmann::json location_row_json(const LocationRow& row);

// The managed state: the tool row and the configuration row, made once at start-up.
struct MachineLocations {
  LocationRow cli;
  LocationRow config;
};

struct RevealTarget {
  std::string path;
  bool exact = false;
  bool as_folder = false;
};

MachineLocations program_location_rows(const ResolvedCli& cli);
std::vector<LocationRow> directory_location_rows(const MachineLocations& locations, const fs::path& log_folder,
                                                 const std::optional<AnnouncedDirectories>& announced);
std::optional<LocationRow> find_location(const MachineLocations& locations, const fs::path& log_folder,
                                         const std::optional<AnnouncedDirectories>& announced, const std::string& key);

// The body of machine_locations: the seven rows, as the page receives them.
nlohmann::json list_machine_locations(const MachineLocations& locations, ServerState& state);
// The body of reveal_location: {"opened": path, "exact": bool}, or the failure text.
Outcome<nlohmann::json> reveal_location_by_key(shell::Shell& shell, const MachineLocations& locations,
                                               ServerState& state, const std::string& key);
Outcome<RevealTarget> open_nearest_existing(const LocationRow& row);

}  // namespace brevora
