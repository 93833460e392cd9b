#pragma once
// The arguments of one page call as a command body takes them: the page's keyed values, checked
// for their JSON kind, and the shared states the shell holds. Each refusal carries the exact text
// the page receives, naming the command and the key, so a body never runs on a bad argument.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "outcome.h"
#include "shell/shell.h"

namespace brevora {

class CallArgs {
 public:
  CallArgs(const shell::CommandCall& call, shell::StateRegistry& states) : call_(call), states_(states) {}

  const shell::CommandCall& call() const { return call_; }

  // A state registered at start-up; `key` names it in the refusal.
  template <typename T>
  Outcome<std::shared_ptr<T>> state(const char* key) const {
    if (auto held = states_.template get<T>()) return held;
    return fail("state not managed for field `" + std::string(key) + "` on command `" + call_.command +
                "`. You must call `.manage()` before using this command");
  }

  Outcome<std::string> text(const char* key) const;
  Outcome<std::optional<std::string>> optional_text(const char* key) const;
  Outcome<std::optional<bool>> optional_boolean(const char* key) const;
  Outcome<uint64_t> unsigned_integer(const char* key) const;
  Outcome<std::optional<uint64_t>> optional_unsigned(const char* key) const;
  // Any JSON value, null included, passed on unchanged.
  Outcome<nlohmann::json> value(const char* key) const;
  // The raw member for a reader of its own; the refusals for a bytes payload or a missing key apply.
  Outcome<nlohmann::json> member(const char* key) const;
  // "invalid args `{key}` for command `{command}`: {why}"
  Failure invalid(const char* key, const std::string& why) const;

 private:
  // Null when the key is absent or null (then optional arguments are absent).
  Outcome<const nlohmann::json*> find(const char* key) const;

  const shell::CommandCall& call_;
  shell::StateRegistry& states_;
};

// How a mismatched argument is described: what was found and what was expected.
std::string describe_mismatch(const nlohmann::json& found, const char* expected);

}  // namespace brevora
