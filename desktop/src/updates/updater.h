#pragma once
// The program's own self-updater: reads the release description from the feed, decides whether
// it offers a newer build for this platform, downloads that build within its declared size and
// verifies its minisign signature before handing the bytes over. The feed, the key and the trust
// store are constructor values, so tests point it at a loopback feed with a key of their own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updates/release_manifest.h"

namespace brevora {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // https URLs of the release description
  std::string public_key;              // standard base64 of the minisign public-key file
  std::string ca_file;                 // empty: the system's trust store
  std::string running_version;
  std::string platform_key = current_platform_key();
  std::uint64_t description_cap = 1 << 20;
  // No installer is accepted above this size, whatever the release declares.
  std::uint64_t download_cap = std::uint64_t{1} << 31;
  // A check ends by this deadline, however slowly the feed answers.
  std::chrono::milliseconds check_deadline{60000};
  // A download ends by this base deadline plus the time its declared size takes at the floor rate.
  std::chrono::milliseconds download_deadline{60000};
  std::uint64_t download_floor_rate = 32 * 1024;  // bytes per second
};

// The deadline of a download of that declared size.
std::chrono::milliseconds download_deadline_for(const UpdaterSettings& settings, std::uint64_t declared_size);

struct OfferedUpdate {
  std::string version;
  std::optional<std::string> notes;
  ReleaseBuild build;
};

enum class CheckResult { up_to_date, available, not_published, no_build_for_platform, failed };

struct UpdaterCheck {
  CheckResult result = CheckResult::failed;
  std::optional<OfferedUpdate> offered;  // for `available`
  std::string message;                   // for `failed`: the updater's text, without any URL
};

enum class DownloadFailure { none, network, size, signature };

struct UpdaterDownload {
  DownloadFailure failure = DownloadFailure::none;
  std::string message;  // network failures of a status read "Download request failed with status: ..."
  std::string bytes;
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  //! Asks every endpoint in turn until one gives a valid release description.
  UpdaterCheck Check() const;
  //! Downloads and verifies the offered installer; `on_chunk` sees each chunk and the announced length.
  UpdaterDownload Download(const OfferedUpdate& offered,
                           const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_chunk) const;

 private:
  UpdaterSettings settings_;
};

}  // namespace brevora
