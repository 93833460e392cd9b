#include "session/profiles.h"

#include "session/desktop_calls.h"
#include "session/token_lines.h"

namespace brevora {
namespace {

using nlohmann::json;

Outcome<platform::FinishedRun> run_tool(const ProfileTool& tool, const std::vector<std::string>& args,
                                        const std::string& label) {
  return tool.cli ? run_cli(*tool.cli, tool.gate, args, label) : run_cli(tool.gate, args, label);
}

Outcome<ProfileRow> read_row(const json& element) {
  ProfileRow row;
  auto text = [](const json& value, const char* field) -> Outcome<std::string> {
    if (!value.is_string()) return fail(std::string("invalid type for ") + field + ": expected a string");
    return value.get<std::string>();
  };
  auto optional_text = [](const json& value, const char* field) -> Outcome<std::optional<std::string>> {
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return fail(std::string("invalid type for ") + field + ": expected a string or null");
    return std::optional<std::string>(value.get<std::string>());
  };
  auto boolean = [](const json& value, const char* field) -> Outcome<bool> {
    if (!value.is_boolean()) return fail(std::string("invalid type for ") + field + ": expected a boolean");
    return value.get<bool>();
  };
  auto optional_boolean = [](const json& value, const char* field) -> Outcome<std::optional<bool>> {
    if (value.is_null()) return std::optional<bool>();
    if (!value.is_boolean()) return fail(std::string("invalid type for ") + field + ": expected a boolean or null");
    return std::optional<bool>(value.get<bool>());
  };

  std::vector<const json*> fields(5, nullptr);
  static const char* names[5] = {"name", "endpoint", "token_store", "default", "terminal_signed_in"};
  if (element.is_object()) {
    for (size_t i = 0; i < 5; ++i) {
      auto it = element.find(names[i]);
      if (it != element.end()) fields[i] = &*it;
    }
    if (!fields[0]) return fail("missing field `name`");
  } else if (element.is_array()) {
    if (element.size() != 5) return fail("invalid length " + std::to_string(element.size()) + ", expected struct ProfileRow with 5 elements");
    for (size_t i = 0; i < 5; ++i) fields[i] = &element[i];
  } else {
    return fail("invalid type: " + std::string(element.type_name()) + ", expected struct ProfileRow");
  }
  auto name = text(*fields[0], names[0]);
  if (!name) return fail(name.error());
  row.name = name.take();
  if (fields[1]) {
    auto endpoint = optional_text(*fields[1], names[1]);
    if (!endpoint) return fail(endpoint.error());
    row.endpoint = endpoint.take();
  }
  if (fields[2]) {
    auto store = text(*fields[2], names[2]);
    if (!store) return fail(store.error());
    row.token_store = store.take();
  }
  if (fields[3]) {
    auto is_default = boolean(*fields[3], names[3]);
    if (!is_default) return fail(is_default.error());
    row.is_default = is_default.value();
  }
  if (fields[4]) {
    auto terminal = optional_boolean(*fields[4], names[4]);
    if (!terminal) return fail(terminal.error());
    row.terminal_signed_in = terminal.value();
  }
  return row;
}

}  // namespace

nlohmann::ordered_json profile_row_json(const ProfileRow& row) {
  nlohmann::ordered_json object;
  object["name"] = row.name;
  object["endpoint"] = row.endpoint ? nlohmann::ordered_json(*row.endpoint) : nlohmann::ordered_json(nullptr);
  object["token_store"] = row.token_store;
  object["default"] = row.is_default;
  object["terminal_signed_in"] =
      row.terminal_signed_in ? nlohmann::ordered_json(*row.terminal_signed_in) : nlohmann::ordered_json(nullptr);
  return object;
}

Outcome<std::vector<ProfileRow>> read_profile_listing(const std::string& output) {
  const std::string prefix = "unexpected profile listing: ";
  auto value = read_strict_value(output);
  if (!value) return fail(prefix + value.error());
  if (!value.value().is_array()) return fail(prefix + "invalid type: " + value.value().type_name() + ", expected a sequence");
  std::vector<ProfileRow> rows;
  for (const auto& element : value.value()) {
    auto row = read_row(element);
    if (!row) return fail(prefix + row.error());
    rows.push_back(row.take());
  }
  return rows;
}

Outcome<std::string> run_logged_cli(const ProfileTool& tool, const std::vector<std::string>& args,
                                    const std::string& label) {
  auto run = run_tool(tool, args, label);
  if (!run) return fail(run.error());
  if (tool.logger) {
    for (const auto& line : stderr_log_lines(label, run.value().stderr_bytes)) tool.logger(line);
  }
  return run.value().stdout_bytes;
}

Outcome<std::vector<ProfileRow>> list_profile_rows(const ProfileTool& tool) {
  auto run = run_tool(tool, {"auth", "list", "-o", "json"}, "brevora auth list");
  if (!run) return fail(run.error());
  return read_profile_listing(run.value().stdout_bytes);
}

Outcome<ProfileToResume> profile_to_resume(const ProfileTool& tool, const std::optional<std::string>& name) {
  auto rows = list_profile_rows(tool);
  if (!rows) return fail(rows.error());
  for (const auto& row : rows.value()) {
    bool chosen = name ? row.name == *name : row.is_default;
    if (!chosen) continue;
    if (row.token_store == "session") return ProfileToResume{BrowserSession{row.name}};
    return ProfileToResume{OtherStore{row.name}};
  }
  return ProfileToResume{NoProfile{}};
}

// Names come from the page; the tool must never read one as an option of its own.
Done rename_profile(const ProfileTool& tool, const std::string& name, const std::optional<std::string>& new_name) {
  if (!new_name) return {};
  Done plain = refuse_option_like("a profile name", name);
  if (plain) plain = refuse_option_like("a new profile name", *new_name);
  if (!plain) return plain;
  auto run = run_logged_cli(tool, {"auth", "rename", name, *new_name}, "brevora auth rename");
  if (!run) return fail(run.error());
  return {};
}

Done remove_profile(const ProfileTool& tool, const std::string& name) {
  Done plain = refuse_option_like("a profile name", name);
  if (!plain) return plain;
  auto run = run_logged_cli(tool, {"auth", "remove", "--profile", name}, "brevora auth remove");
  if (!run) return fail(run.error());
  return {};
}

Done use_profile(const ProfileTool& tool, const std::string& name) {
  Done plain = refuse_option_like("a profile name", name);
  if (!plain) return plain;
  auto run = run_tool(tool, {"auth", "use", name}, "brevora auth use");
  if (!run) return fail(run.error());
  return {};
}

}  // namespace brevora
