// The self-updater's check and verified download.
#include "updates/updater.h"

#include <algorithm>

#include "updates/minisign.h"
#include "updates/update_http.h"

namespace brevora {

std::chrono::milliseconds download_deadline_for(const UpdaterSettings& settings, std::uint64_t declared_size) {
  const std::uint64_t rate = std::max<std::uint64_t>(settings.download_floor_rate, 1);
  // A size past the cap is refused before any request, so the product cannot overflow.
  const std::uint64_t size = std::min(declared_size, settings.download_cap);
  return settings.download_deadline + std::chrono::milliseconds(size * 1000 / rate);
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

UpdaterCheck Updater::Check() const {
  std::optional<std::string> last_error;
  for (const auto& endpoint : settings_.endpoints) {
    HttpsGetOptions options;
    options.ca_file = settings_.ca_file;
    options.max_bytes = settings_.description_cap;
    options.deadline = settings_.check_deadline;
    auto got = https_get(endpoint, options);
    // A feed that answers it has no such file has published nothing yet.
    if (got.failure == HttpsFailure::status && (got.status == 404 || got.status == 410)) continue;
    if (got.failure != HttpsFailure::none) {
      last_error = got.message;
      continue;
    }
    auto manifest = parse_release_manifest(got.body);
    if (!manifest) continue;
    if (!is_newer_release(manifest->version, settings_.running_version)) return {CheckResult::up_to_date, {}, {}};
    auto build = manifest->builds.find(settings_.platform_key);
    if (build == manifest->builds.end()) return {CheckResult::no_build_for_platform, {}, {}};
    return {CheckResult::available, OfferedUpdate{manifest->version, manifest->notes, build->second}, {}};
  }
  // A feed that answered with something other than a release description has published none;
  // one that could not be read at all is a failure the user may retry.
  if (last_error) return {CheckResult::failed, {}, *last_error};
  return {CheckResult::not_published, {}, {}};
}

UpdaterDownload Updater::Download(
    const OfferedUpdate& offered,
    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_chunk) const {
  auto key = parse_minisign_key(settings_.public_key);
  if (!key) return {DownloadFailure::signature, "the updater's public key is not a minisign key", {}};
  if (offered.build.size > settings_.download_cap) {
    return {DownloadFailure::size, "the release declares an installer larger than the updater accepts", {}};
  }
  HttpsGetOptions options;
  options.ca_file = settings_.ca_file;
  options.max_bytes = offered.build.size;
  options.deadline = download_deadline_for(settings_, offered.build.size);
  options.on_chunk = on_chunk;
  auto got = https_get(offered.build.url, options);
  if (got.failure == HttpsFailure::too_large) return {DownloadFailure::size, got.message, {}};
  if (got.failure != HttpsFailure::none) return {DownloadFailure::network, got.message, {}};
  if (got.body.size() != offered.build.size) {
    return {DownloadFailure::size, "the download is shorter than its release announces", {}};
  }
  auto why = verify_minisign(*key, offered.build.signature, got.body, offered.version);
  if (!why.empty()) return {DownloadFailure::signature, why, {}};
  return {DownloadFailure::none, {}, std::move(got.body)};
}

}  // namespace brevora
