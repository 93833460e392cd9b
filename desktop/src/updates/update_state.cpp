// The update state's JSON form and diagnostic text.
#include "updates/update_state.h"

#include <ctime>

#include "text_util.h"

namespace brevora {

namespace {

using ojson = nlohmann::ordered_json;

// Renders an update state in two forms: JSON with snake_case names, and a diagnostic text in the
// style of Rust's debug output. std::visit picks the matching overload in JsonOf or TextOf, so a
// new kind of state does not compile until both can render it. Each enum has two naming functions,
// one per form, which must be extended together. The time formatter at the end stands apart from
// both.
const char* stage_name(UpdateStage s) {
  switch (s) {
    case UpdateStage::check: return "check";
    case UpdateStage::download: return "download";
    case UpdateStage::install: return "install";
  }
  // Reached only by a value outside the enumerators. Without a default label in the switch,
  // compilers can warn when a new stage is left out.
  return "check";
}

const char* stage_title(UpdateStage s) {
  switch (s) {
    case UpdateStage::check: return "Check";
    case UpdateStage::download: return "Download";
    case UpdateStage::install: return "Install";
  }
  return "Check";
}

const char* reason_name(UnavailableReason r) {
  switch (r) {
    case UnavailableReason::dev_build: return "dev_build";
    case UnavailableReason::linux_package: return "linux_package";
    case UnavailableReason::not_installed: return "not_installed";
    case UnavailableReason::no_build_for_platform: return "no_build_for_platform";
    case UnavailableReason::not_published: return "not_published";
  }
  // A reason missing from the switch would be shown as dev_build, so a new one needs its own case
  // here and in reason_title().
  return "dev_build";
}

const char* reason_title(UnavailableReason r) {
  switch (r) {
    case UnavailableReason::dev_build: return "DevBuild";
    case UnavailableReason::linux_package: return "LinuxPackage";
    case UnavailableReason::not_installed: return "NotInstalled";
    case UnavailableReason::no_build_for_platform: return "NoBuildForPlatform";
    case UnavailableReason::not_published: return "NotPublished";
  }
  return "DevBuild";
}

// Both branches are spelled as ojson because the conditional needs one common type. An absent
// value becomes null, so its key stays in the object.
ojson optional_text(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

std::string quoted(const std::string& text) { return quoted_text(text); }

std::string optional_quoted(const std::optional<std::string>& v) { return v ? "Some(" + quoted(*v) + ")" : "None"; }

// 4000 gives Some(4000), and an absent number gives None.
std::string optional_number(const std::optional<std::uint64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

// braces("Ready", "a: 1") gives "Ready { a: 1 }".
std::string braces(const std::string& name, const std::string& members) { return name + " { " + members + " }"; }

// The ordered JSON type keeps keys as written, so "state" comes first in each object. The double
// braces matter even for a single pair: the outer list holds pairs, which is what makes the result
// an object rather than an array.
struct JsonOf {
  ojson operator()(const UpdateIdle&) const { return {{"state", "idle"}}; }
  ojson operator()(const UpdateChecking&) const { return {{"state", "checking"}}; }
  ojson operator()(const UpdateUpToDate& s) const { return {{"state", "up_to_date"}, {"checked_at", s.checked_at}}; }
  ojson operator()(const UpdateAvailable& s) const {
    return {{"state", "available"}, {"version", s.version}, {"notes", optional_text(s.notes)}};
  }
  ojson operator()(const UpdateDownloading& s) const {
    // total is null while the length of the download is unknown; readers can count on the key
    // being there.
    return {{"state", "downloading"},
            {"version", s.version},
            {"received", s.received},
            {"total", s.total ? ojson(*s.total) : ojson(nullptr)}};
  }
  ojson operator()(const UpdateReady& s) const {
    return {{"state", "ready"}, {"version", s.version}, {"notes", optional_text(s.notes)}};
  }
  ojson operator()(const UpdateInstalling& s) const { return {{"state", "installing"}, {"version", s.version}}; }
  ojson operator()(const UpdateFailed& s) const {
    // version is optional here, unlike in the other states that carry one, so a failure can be
    // reported without a version.
    return {{"state", "failed"}, {"version", optional_text(s.version)}, {"reason", s.reason}, {"stage", stage_name(s.stage)}};
  }
  ojson operator()(const UpdateUnavailable& s) const { return {{"state", "unavailable"}, {"reason", reason_name(s.reason)}}; }
};

// Mirrors JsonOf state by state, but with type-style names and Some or None around optional
// values.
struct TextOf {
  std::string operator()(const UpdateIdle&) const { return "Idle"; }
  std::string operator()(const UpdateChecking&) const { return "Checking"; }
  std::string operator()(const UpdateUpToDate& s) const { return braces("UpToDate", "checked_at: " + quoted(s.checked_at)); }
  std::string operator()(const UpdateAvailable& s) const {
    return braces("Available", "version: " + quoted(s.version) + ", notes: " + optional_quoted(s.notes));
  }
  std::string operator()(const UpdateDownloading& s) const {
    return braces("Downloading", "version: " + quoted(s.version) + ", received: " + std::to_string(s.received) +
                                     ", total: " + optional_number(s.total));
  }
  std::string operator()(const UpdateReady& s) const {
    return braces("Ready", "version: " + quoted(s.version) + ", notes: " + optional_quoted(s.notes));
  }
  std::string operator()(const UpdateInstalling& s) const { return braces("Installing", "version: " + quoted(s.version)); }
  std::string operator()(const UpdateFailed& s) const {
    return braces("Failed", "version: " + optional_quoted(s.version) + ", reason: " + quoted(s.reason) +
                                ", stage: " + stage_title(s.stage));
  }
  std::string operator()(const UpdateUnavailable& s) const {
    // The std::string is needed because two plain C strings cannot be joined with +.
    return braces("Unavailable", std::string("reason: ") + reason_title(s.reason));
  }
};

}  // namespace

nlohmann::ordered_json update_state_json(const UpdateState& state) { return std::visit(JsonOf{}, state); }

std::string update_state_diagnostic(const UpdateState& state) { return std::visit(TextOf{}, state); }

// Formats whole seconds in UTC: 0 gives 1970-01-01T00:00:00Z and 86400 gives 1970-01-02T00:00:00Z.
std::string rfc3339_utc(std::int64_t seconds_since_epoch) {
  std::time_t t = static_cast<std::time_t>(seconds_since_epoch);
  std::tm tm{};
  // gmtime_r fills the local tm, where gmtime would use a buffer shared between threads.
  gmtime_r(&t, &tm);
  // A year of four digits needs 20 characters and the closing NUL, so 32 leaves room.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace brevora
