// Reading the release description and ordering versions.
#include "updates/release_manifest.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <vector>

namespace brevora {

namespace {

// Turns the feed's JSON into a ReleaseManifest and decides whether its version is newer than the
// running one. Parsing is all or nothing: the first bad member makes the whole result absent.
// Versions compare by major, minor and patch, and then by their pre-release parts, which are split
// at dots and compared pair by pair.
std::vector<std::string_view> identifiers(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    auto dot = text.find('.');
    out.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

bool numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Numbers compare by length and then as text, so no digit string is too long to handle: "9" is
// below "10" because it is shorter. A numeric identifier ranks below one with letters, and two of
// the latter compare byte by byte.
int compare_identifier(std::string_view a, std::string_view b) {
  bool an = numeric(a), bn = numeric(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros in valid versions
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

template <typename T>
int order(T a, T b) {
  return a < b ? -1 : (a == b ? 0 : 1);
}

}  // namespace

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (int c = order(a.major, b.major)) return c;
  if (int c = order(a.minor, b.minor)) return c;
  if (int c = order(a.patch, b.patch)) return c;
  // With equal numbers a full release outranks its pre-releases: 1.0.0 against 1.0.0-rc gives
  // order(true, false), which is 1. Two full releases give 0.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return order(a.pre_release.empty(), b.pre_release.empty());
  }
  auto ia = identifiers(a.pre_release), ib = identifiers(b.pre_release);
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    if (int c = compare_identifier(ia[i], ib[i])) return c;
  }
  // When all shared identifiers are equal the longer list is newer, so "rc" comes before "rc.1".
  return order(ia.size(), ib.size());
}

// If either text is not a semantic version the answer is false, so no update is offered.
bool is_newer_release(std::string_view offered, std::string_view running) {
  auto a = parse_semantic_version(offered);
  auto b = parse_semantic_version(running);
  return a && b && compare_versions(*a, *b) > 0;
}

std::optional<ReleaseManifest> parse_release_manifest(std::string_view json_text) {
  // The false turns exceptions off; bad JSON comes back as a discarded value instead.
  auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  ReleaseManifest m;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return std::nullopt;
  m.version = version->get<std::string>();
  if (!parse_semantic_version(m.version)) return std::nullopt;
  auto notes = doc.find("notes");
  if (notes != doc.end() && !notes->is_null()) {
    if (!notes->is_string()) return std::nullopt;
    m.notes = notes->get<std::string>();
  }
  auto builds = doc.find("builds");
  if (builds == doc.end() || !builds->is_object()) return std::nullopt;
  // One malformed build rejects the whole description, even when it is for another platform.
  for (const auto& [key, build] : builds->items()) {
    if (!build.is_object()) return std::nullopt;
    auto url = build.find("url");
    auto size = build.find("size");
    auto signature = build.find("signature");
    // A negative or fractional size is not an unsigned number and is refused here; zero is caught
    // below.
    if (url == build.end() || !url->is_string() || size == build.end() || !size->is_number_unsigned() ||
        signature == build.end() || !signature->is_string()) {
      return std::nullopt;
    }
    ReleaseBuild b{url->get<std::string>(), size->get<std::uint64_t>(), signature->get<std::string>()};
    if (b.url.rfind("https://", 0) != 0 || b.size == 0) return std::nullopt;
    m.builds.emplace(key, std::move(b));
  }
  return m;
}

// Chosen when the program is compiled, not by asking the machine at run time.
std::string current_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

}  // namespace brevora
