/*
 * Runs the command-line tool's "auth" subcommands and turns its listing into typed rows. Listing
 * text has its oversized numbers replaced, goes through a JSON parse that filters keys, and is
 * then read strictly row by row; the first failure rejects the whole listing. Choosing the profile
 * to resume starts from a new listing run, since nothing is cached here. Operations that change a
 * profile check the names before the tool is started and pass a failed run's error on unchanged.
 */
#include "session/profiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "session/desktop_calls.h"
#include "session/token_lines.h"

namespace brevora {
namespace {

using nlohmann::json;

// The order is a contract: read_row uses these positions both to look up keys and to read a row
// given as an array, and read_listing_value takes the same table as the set of known keys.
constexpr const char* kRowFields[5] = {"name", "endpoint", "token_store", "default", "terminal_signed_in"};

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

  // A null pointer marks an absent key, which leaves the default of ProfileRow in place. A key
  // present with a JSON null is different: endpoint and terminal_signed_in accept it, the other
  // fields refuse it. The pointers refer into `element`, so nothing is copied until a field is
  // read.
  std::vector<const json*> fields(5, nullptr);
  const char* const* names = kRowFields;
  if (element.is_object()) {
    for (size_t i = 0; i < 5; ++i) {
      auto it = element.find(names[i]);
      if (it != element.end()) fields[i] = &*it;
    }
    // Only the name is required in the object form. {"name":"a"} gives a row with an empty
    // token_store that is not the default.
    if (!fields[0]) return fail("missing field `name`");
  } else if (element.is_array()) {
    // The array form has no keys, so position alone names a field and none may be left out.
    // ["a",null,"session",true,null] reads as the default profile "a" with the store "session".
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

// A number too large for a double stops the JSON reader wherever it stands. Every field a row is
// read by is a string, a boolean or null, so such a number can only matter as a wrong type or in
// a key this program ignores: it is read as 0.
std::string without_overflowing_numbers(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (in_string) {
      // An escape is copied together with the byte after it, so the quote in \" does not end the
      // string. A lone backslash at the very end has width 1, which keeps `i` within the text.
      size_t width = c == '\\' && i + 1 < text.size() ? 2 : 1;
      out.append(text, i, width);
      if (c == '"') in_string = false;
      i += width;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      // The run is wider than a JSON number: 1-2 is taken whole, and as strtod reads a finite 1
      // from it, it is copied unchanged for the parser to refuse. strchr also finds the
      // terminating zero of its list, so a NUL byte in the text needs its own test to end the run.
      size_t end = i + 1;
      while (end < text.size() && std::strchr("0123456789+-.eE", text[end]) && text[end] != '\0') ++end;
      std::string number = text.substr(i, end - i);
      // strtod gives infinity on overflow, so {"x":1e999} becomes {"x":0}, while "1e999" inside a
      // string never gets here. Finite numbers keep their original spelling.
      out += std::isfinite(std::strtod(number.c_str(), nullptr)) ? number : "0";
      i = end;
      continue;
    }
    if (c == '"') in_string = true;
    out += c;
    ++i;
  }
  return out;
}

// The listing as JSON. The fields of a row object are read strictly (one of them given twice is
// refused); keys this program does not know are dropped unread, whatever they hold.
Outcome<json> read_listing_value(const std::string& output) {
  std::optional<std::string> repeated;
  std::set<std::string> row_keys;
  // Depth counts the enclosing containers: in a listing, a row's opening brace comes at depth 1
  // and its keys at depth 2. The key set is emptied at each row, so "name" in two rows is no
  // duplicate.
  auto keep = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::object_start) row_keys.clear();
    if (depth != 2 || event != json::parse_event_t::key) return true;
    const auto& key = parsed.get_ref<const std::string&>();
    bool known = std::find_if(std::begin(kRowFields), std::end(kRowFields),
                              [&](const char* field) { return key == field; }) != std::end(kRowFields);
    // Returning false for a key drops its value from the result, but the value is still parsed, so
    // malformed JSON under an ignored key fails the listing.
    if (!known) return false;
    // The parsed object can hold a key only once, so a repeat has to be caught while parsing. The
    // callback can only keep or drop, so the first repeated name is remembered and reported after
    // the parse; a syntax error therefore wins over a duplicate.
    if (!row_keys.insert(key).second && !repeated) repeated = key;
    return true;
  };
  try {
    json value = json::parse(without_overflowing_numbers(output), keep);
    if (repeated) return fail("duplicate field `" + *repeated + "`");
    return value;
  } catch (const json::exception& error) {
    return fail(error.what());
  }
}

}  // namespace

nlohmann::ordered_json profile_row_json(const ProfileRow& row) {
  // Keys keep the order they are inserted in, and absent optionals are written as null, so the
  // object has the same five keys for any row.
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
  auto value = read_listing_value(output);
  if (!value) return fail(prefix + value.error());
  // An empty array passes and gives no rows; {} fails with "invalid type: object, expected a
  // sequence" after the prefix.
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
  // Calling an empty std::function throws, so a tool without a logger skips this step.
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
  // The first matching row in listing order decides. A given name that is not listed ends as
  // NoProfile and does not fall back to the default row.
  for (const auto& row : rows.value()) {
    bool chosen = name ? row.name == *name : row.is_default;
    if (!chosen) continue;
    // The comparison is exact: other values, including the empty store of a row that omitted the
    // field, become OtherStore.
    if (row.token_store == "session") return ProfileToResume{BrowserSession{row.name}};
    return ProfileToResume{OtherStore{row.name}};
  }
  return ProfileToResume{NoProfile{}};
}

// Names come from the page; the tool must never read one as an option of its own.
Done rename_profile(const ProfileTool& tool, const std::string& name, const std::optional<std::string>& new_name) {
  // Without a new name there is nothing to change: success is returned with no check and no run.
  if (!new_name) return {};
  Done plain = refuse_option_like("a profile name", name);
  // The second check runs only after the first passed, so the error returned is the earliest one.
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
  // Run directly and not through run_logged_cli, so unlike a rename or a removal its error output
  // does not reach the logger.
  auto run = run_tool(tool, {"auth", "use", name}, "brevora auth use");
  if (!run) return fail(run.error());
  return {};
}

}  // namespace brevora
