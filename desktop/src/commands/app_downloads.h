#pragma once
// Downloads an app starts in its web view. Only content the page holds (blob and data URLs) is let
// through; it lands in a private staging folder of its own under the temporary directory, and once
// finished the user picks where it goes and it is moved there. The staging root is a folder of
// this user's alone (never a link, never someone else's), so nobody else can swap what is saved.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "commands/app_handle.h"
#include "commands/file_replace.h"
#include "outcome.h"
#include "server_state.h"

namespace brevora {

namespace fs = std::filesystem;

// Downloads of apps staged in this run and not yet saved or dropped: each waits for its save dialog
// in turn, and an app that starts more is refused (in app.log) rather than queueing dialogs without
// end. Folders an earlier run left behind are neither counted nor reused.
inline constexpr size_t kAppDownloadsWaitingAtMost = 8;

class AppDownloads {
 public:
  explicit AppDownloads(fs::path staging_root);
  // The staging root in the system's temporary directory.
  static fs::path default_staging_root();

  // The staged path the web view should write to, or why the download is refused.
  Outcome<fs::path> stage(const std::string& url, const std::string& proposed_destination);
  // The oldest staged path of that URL, taken out of the table.
  std::optional<fs::path> take(const std::string& url);
  const fs::path& staging_root() const { return root_; }

 private:
  Outcome<fs::path> make_staging_folder();
  // This run's staging folders still there (each goes when its download is saved or dropped).
  size_t waiting();

  fs::path root_;
  std::mutex mutex_;
  uint64_t counter_ = 0;
  std::set<std::string> made_;  // names of the staging folders this run made
  std::map<std::string, std::deque<fs::path>> table_;
};

std::string download_file_name(const fs::path& staged);
// Moves (or, across file systems, copies through a temporary file beside it) the staged file to the
// destination, then deletes its staging folder in every case; the destination, none, or
// "{destination}: {cause}" with the destination's old file left as it was.
Outcome<std::optional<fs::path>> finish_staged_download(const fs::path& staged,
                                                        const std::optional<fs::path>& destination,
                                                        const FileSteps& steps = {});

// The download handler of the app windows.
shell::DownloadVerdict stage_app_download(std::shared_ptr<AppHandle> app, AppDownloads& downloads,
                                          std::shared_ptr<ServerState> state, const shell::DownloadEvent& event);
void save_app_download(std::shared_ptr<AppHandle> app, std::shared_ptr<ServerState> state, fs::path staged);

}  // namespace brevora
