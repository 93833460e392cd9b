// Argument checks of the command dispatcher.
#include "commands/call_args.h"

namespace brevora {
namespace {

// Kinds and numbers only: a string's own text never goes back into a refusal.
std::string describe_found(const nlohmann::json& value) {
  // Non-negative whole numbers from the JSON reader have the unsigned kind and negative ones the
  // integer kind, so each is read with the type that holds it in full.
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      // dump() writes 1.5 as "1.5", where std::to_string would give "1.500000".
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "a sequence";
    case nlohmann::json::value_t::object:
      return "a map";
    default:
      return "a value";
  }
}

}  // namespace

// The wording depends on `expected` containing "integer". For "a 64-bit unsigned integer", -1
// gives "invalid value: integer `-1`, expected ..." and 1.5 gives "invalid type: floating point
// `1.5`, expected ...".
std::string describe_mismatch(const nlohmann::json& found, const char* expected) {
  // A whole number where a whole number belongs is of the right kind but out of range.
  const bool out_of_range = found.is_number_integer() && std::string(expected).find("integer") != std::string::npos;
  return std::string(out_of_range ? "invalid value: " : "invalid type: ") + describe_found(found) + ", expected " +
         expected;
}

Failure CallArgs::invalid(const char* key, const std::string& why) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + call_.command + "`: " + why);
}

// For required keys. An explicit null counts as present here, so text() refuses it as a wrong type
// and not as a missing key. The value is returned as a copy.
Outcome<nlohmann::json> CallArgs::member(const char* key) const {
  // A call with a bytes payload has no named values, so asking for one is refused before `args` is
  // looked at.
  if (call_.body) {
    return fail("command " + call_.command + " expected a value for key " + key +
                " but the IPC call used a bytes payload");
  }
  if (!call_.args.is_object() || !call_.args.contains(key)) {
    return fail("command " + call_.command + " missing required key " + key);
  }
  return call_.args.at(key);
}

// For optional keys: a missing key, a null and arguments that are no object all give a null
// pointer, and only a bytes payload is a failure. The pointer leads into call_.args, so it must
// not be used after the call is gone.
Outcome<const nlohmann::json*> CallArgs::find(const char* key) const {
  if (call_.body) {
    return fail("command " + call_.command + " expected a value for key " + key +
                " but the IPC call used a bytes payload");
  }
  if (!call_.args.is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto found = call_.args.find(key);
  if (found == call_.args.end() || found->is_null()) return static_cast<const nlohmann::json*>(nullptr);
  return &*found;
}

// Does no type check; a null reaches the caller as a JSON null.
Outcome<nlohmann::json> CallArgs::value(const char* key) const { return member(key); }

Outcome<std::string> CallArgs::text(const char* key) const {
  auto found = member(key);
  if (!found) return fail(found.error());
  if (!found.value().is_string()) return invalid(key, describe_mismatch(found.value(), "a string"));
  return found.value().get<std::string>();
}

// Three results: a failure for a value of the wrong type, an empty optional for an absent or null
// one, else the text. An empty string counts as given.
Outcome<std::optional<std::string>> CallArgs::optional_text(const char* key) const {
  auto found = find(key);
  if (!found) return fail(found.error());
  if (!found.value()) return std::optional<std::string>();
  if (!found.value()->is_string()) return invalid(key, describe_mismatch(*found.value(), "a string"));
  return std::optional<std::string>(found.value()->get<std::string>());
}

Outcome<std::optional<bool>> CallArgs::optional_boolean(const char* key) const {
  auto found = find(key);
  if (!found) return fail(found.error());
  if (!found.value()) return std::optional<bool>();
  if (!found.value()->is_boolean()) return invalid(key, describe_mismatch(*found.value(), "a boolean"));
  return std::optional<bool>(found.value()->get<bool>());
}

namespace {

// The JSON reader keeps whole numbers that fit 64 bits as integers; a fraction, a larger number
// or a negative one is no unsigned integer.
std::optional<uint64_t> as_unsigned(const nlohmann::json& value) {
  // Tested first, because is_number_integer() is also true for unsigned values, and reading one
  // above the int64_t range as int64_t would turn it negative.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Covers values stored as signed though not negative, as C++ code building JSON from an int
  // does. -1 falls through to none; so do 1.0 and 18446744073709551616, which are held as floating
  // point.
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

}  // namespace

// Zero is a valid result. A negative or fractional number is refused, not rounded or wrapped.
Outcome<uint64_t> CallArgs::unsigned_integer(const char* key) const {
  auto found = member(key);
  if (!found) return fail(found.error());
  auto number = as_unsigned(found.value());
  if (!number) return invalid(key, describe_mismatch(found.value(), "a 64-bit unsigned integer"));
  return *number;
}

Outcome<std::optional<uint64_t>> CallArgs::optional_unsigned(const char* key) const {
  auto found = find(key);
  if (!found) return fail(found.error());
  if (!found.value()) return std::optional<uint64_t>();
  auto number = as_unsigned(*found.value());
  if (!number) return invalid(key, describe_mismatch(*found.value(), "a 64-bit unsigned integer"));
  // Already an optional, and known to hold a number here; absence was answered above, so an empty
  // result cannot mean a bad value.
  return number;
}

}  // namespace brevora
