#pragma once
// The release description that the update feed serves: a small JSON object naming the newest
// version, its release notes and one build per platform key (download location, exact size and
// minisign signature), and the version rule that decides whether it is an update at all.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config_checks.hpp"

namespace brevora {

struct ReleaseBuild {
  std::string url;
  std::uint64_t size = 0;
  std::string signature;  // standard base64 of the minisign signature file
};

struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::map<std::string, ReleaseBuild> builds;  // by platform key, e.g. "linux-x86_64"
};

// Absent when the text is not a valid release description (bad JSON, a missing or mistyped
// member, a version that is not semantic, a build without an https URL or a positive size).
std::optional<ReleaseManifest> parse_release_manifest(std::string_view json_text);

// Semantic-version precedence: negative, zero or positive as `a` is older, equal or newer.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// True only when `offered` is strictly newer than `running`; an older release is never offered.
bool is_newer_release(std::string_view offered, std::string_view running);

// This machine's platform key.
std::string current_platform_key();

}  // namespace brevora
