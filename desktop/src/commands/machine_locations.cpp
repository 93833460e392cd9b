// The machine locations rows and their opening.
#include "commands/machine_locations.h"

#include <system_error>

#include "text_util.h"

namespace brevora {
namespace {

// Builds the rows that say where the tool, its configuration, the logs and the announced
// directories are, writes them as JSON, and opens the one picked by key. The CLI and configuration
// rows are made once from the resolved CLI. Listing and revealing both rebuild the other rows from
// the server state on each call, so a key is looked up against current paths. A row without a path
// carries a note instead, and that note becomes the failure text when someone tries to open the
// row.
constexpr const char* kNotRunningNote = "known once the local server is running";

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

LocationRow row(const char* key, const char* group, const char* label, LocationKind kind) {
  LocationRow made;
  made.key = key;
  made.group = group;
  made.label = label;
  made.kind = kind;
  made.action = kind == LocationKind::directory ? "Open folder" : "Show in folder";
  return made;
}

// The member pointer picks the announced field that fills the path, so one function serves all
// four server rows. The two notes keep two cases apart: nothing announced yet, and a server that
// announced its directories but left this one out.
LocationRow announced_row(const char* key, const char* label, LocationKind kind,
                          const std::optional<AnnouncedDirectories>& announced,
                          std::optional<std::string> AnnouncedDirectories::*member, const char* unannounced_note) {
  LocationRow made = row(key, kind == LocationKind::file ? "Files" : "Directories", label, kind);
  if (!announced) {
    made.note = kNotRunningNote;
  } else if (const auto& value = (*announced).*member) {
    made.path = *value;
  } else {
    made.note = unannounced_note;
  }
  return made;
}

// Compares the written components without asking the file system, so /a/b and /a/./b count as
// different.
bool same_path(const fs::path& a, const fs::path& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

}  // namespace

// An absent path or note is sent as JSON null, so the page finds both keys in each row. The kind
// stays behind; the page gets only the action text derived from it.
nlohmann::json location_row_json(const LocationRow& row) {
  auto optional = [](const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json();
  };
  return nlohmann::json{{"key", row.key},       {"group", row.group},         {"label", row.label},
                        {"action", row.action}, {"path", optional(row.path)}, {"note", optional(row.note)}};
}

MachineLocations program_location_rows(const ResolvedCli& cli) {
  MachineLocations locations;
  locations.cli = row("cli", "Programs", "brevora CLI", LocationKind::program);
  if (auto* program = std::get_if<CliProgram>(&cli.kind)) {
    locations.cli.path = path_text(program->path);
  } else if (auto* uv = std::get_if<CliUvRun>(&cli.kind)) {
    // The one case here with both a path and a note: the row can still be opened, while the note
    // tells how children are run.
    locations.cli.path = path_text(cli_program_path(cli));
    locations.cli.note = "a debug build: children run `uv run brevora` from " + path_text(uv->repository_root);
  } else if (auto* unusable = std::get_if<CliResourceToolUnusable>(&cli.kind)) {
    locations.cli.note = "missing \u2014 " + describe_path_problem(unusable->problem, unusable->expected);
  } else {
    locations.cli.note = std::string("missing \u2014 ") + kNoResourceDirectory;
  }
  locations.config = row("config", "Directories", "Config", LocationKind::directory);
  if (cli.config_directory) {
    locations.config.path = path_text(*cli.config_directory);
  } else {
    locations.config.note = "unresolved \u2014 each brevora process decides its own";
  }
  return locations;
}

std::vector<LocationRow> directory_location_rows(const MachineLocations& locations, const fs::path& log_folder,
                                                 const std::optional<AnnouncedDirectories>& announced) {
  constexpr const char* kNotAnnounced = "not announced by this local server";
  LocationRow logs = row("logs", "Directories", "Logs", LocationKind::directory);
  // The log folder is handed in by the caller, so this row has a path even before a server has
  // announced anything.
  logs.path = path_text(log_folder);
  return {
      locations.cli,
      locations.config,
      logs,
      announced_row("cache", "Local query results", LocationKind::directory, announced, &AnnouncedDirectories::cache,
                    "none \u2014 no per-user cache directory could be determined, so results are not cached"),
      announced_row("spill", "Query spill (temporary files)", LocationKind::directory, announced,
                    &AnnouncedDirectories::spill, kNotAnnounced),
      announced_row("knowledge", "Knowledge outbox", LocationKind::directory, announced,
                    &AnnouncedDirectories::knowledge, kNotAnnounced),
      announced_row("extension", "DuckDB brevora extension", LocationKind::file, announced,
                    &AnnouncedDirectories::extension, kNotAnnounced)};
}

std::optional<LocationRow> find_location(const MachineLocations& locations, const fs::path& log_folder,
                                         const std::optional<AnnouncedDirectories>& announced, const std::string& key) {
  for (auto& candidate : directory_location_rows(locations, log_folder, announced)) {
    if (candidate.key == key) return candidate;
  }
  return std::nullopt;
}

nlohmann::json list_machine_locations(const MachineLocations& locations, ServerState& state) {
  fs::path log_folder = state.log_directory();
  auto announced = state.announced_directories();
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& each : directory_location_rows(locations, log_folder, announced)) {
    rows.push_back(location_row_json(each));
  }
  return rows;
}

Outcome<RevealTarget> open_nearest_existing(const LocationRow& row) {
  if (!row.path) return fail("nothing to open: " + row.note.value_or("no path"));
  const fs::path wanted(*row.path);
  std::error_code error;
  // Climbs towards the root until something exists. With /a/b/c wanted and only /a present it
  // tries /a/b/c, /a/b and /a, then answers /a with exact false and as_folder true.
  for (fs::path candidate = wanted;; candidate = candidate.parent_path()) {
    fs::file_status status = fs::status(candidate, error);
    // A missing item and one whose status cannot be read are treated alike: both move on to the
    // parent.
    if (!error && fs::exists(status)) {
      RevealTarget target;
      target.path = path_text(candidate);
      target.exact = same_path(candidate, wanted);
      // An ancestor is opened as a folder even for a file or program row, because the item to
      // point at is not there.
      target.as_folder = row.kind == LocationKind::directory || !target.exact;
      // Opening hands the item to the system's default handler: only a folder may go there, so a
      // file where a folder was announced is never started.
      if (target.as_folder && !fs::is_directory(status)) return fail(target.path + " is not a folder");
      return target;
    }
    // Ends the climb at the top: the parent of a root is the root itself, and a relative path such
    // as logs/x runs down to an empty one.
    if (!candidate.has_relative_path() || candidate.parent_path() == candidate) break;
  }
  return fail(*row.path + " does not exist, nor anything above it");
}

Outcome<nlohmann::json> reveal_location_by_key(shell::Shell& shell, const MachineLocations& locations,
                                               ServerState& state, const std::string& key) {
  fs::path log_folder = state.log_directory();
  auto announced = state.announced_directories();
  auto found = find_location(locations, log_folder, announced, key);
  if (!found) return fail("no such location: " + key);
  auto target = open_nearest_existing(*found);
  if (!target) return fail(target.error());
  std::optional<std::string> failure;
  // A folder is opened itself, while a file or program found at its exact path is only shown in
  // the file manager.
  if (target.value().as_folder) {
    failure = shell.open_path(target.value().path);
  } else {
    std::error_code error;
    fs::path absolute = fs::absolute(target.value().path, error);
    // If no absolute form can be made, the path is passed on as it was found. The answer below
    // reports that found path too, not the absolute one.
    failure = shell.reveal_path(error ? target.value().path : path_text(absolute));
  }
  if (failure) return fail("could not open " + target.value().path + ": " + *failure);
  return nlohmann::json{{"opened", target.value().path}, {"exact", target.value().exact}};
}

}  // namespace brevora
