// Staging, handing over and finishing the downloads of apps.
#include "commands/app_downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands/app_files.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "text_util.h"

namespace brevora {
namespace {

// Cuts at the first colon and lower-cases, so "BLOB:x" gives "blob" and "data:text/plain,a:b"
// gives "data". A URL without a colon gives an empty scheme, which stage() refuses like any other
// scheme but the two it lets through.
std::string url_scheme(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) return "";
  std::string scheme = url.substr(0, colon);
  // std::tolower is undefined for negative values, so a byte above 0x7f has to pass through
  // unsigned char first.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// The root, made if missing, opened without following a link, and checked to be this user's folder.
Outcome<platform::UniqueFd> open_staging_root(const fs::path& root) {
  // EEXIST is no failure: the root normally stays from one download to the next, and the checks
  // below decide whether what is there can be used.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(root.string() + ": " + platform::last_os_error());
  }
  // The descriptor pins one directory. The owner check below and the mkdirat in
  // make_staging_folder() both work on it, so they concern the same folder even if the path is
  // pointed elsewhere in between.
  platform::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // Kept at once, because the lstat below may overwrite errno.
    const int code = errno;
    struct stat link {};
    // Asked before ENOTDIR, since opening a link with these flags can also fail with ENOTDIR, and
    // the link would then be reported as "not a folder".
    if (::lstat(root.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return fail(root.string() + " is a symbolic link");
    if (code == ENOTDIR) return fail(root.string() + " is not a folder");
    return fail(root.string() + ": " + platform::os_error_text(code));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(root.string() + ": " + platform::last_os_error());
  if (info.st_uid != ::geteuid()) return fail(root.string() + " belongs to another user");
  return fd;
}

}  // namespace

AppDownloads::AppDownloads(fs::path staging_root) : root_(std::move(staging_root)) {}

// Uses the overload that reports through an error code, so a missing or unusable temporary
// directory leads to /tmp instead of an exception.
fs::path AppDownloads::default_staging_root() {
  std::error_code error;
  fs::path temporary = fs::temp_directory_path(error);
  if (error) temporary = "/tmp";
  return temporary / "brevora-app-downloads";
}

// The caller must hold mutex_, as counter_ and made_ are changed here without a lock. The root is
// opened and checked again for each folder, so a root deleted while the program runs is simply
// made anew.
Outcome<fs::path> AppDownloads::make_staging_folder() {
  auto root = open_staging_root(root_);
  if (!root) return fail(root.error());
  // Made here and now, never taken over: a folder of that name already there (left by an earlier
  // run whose process had the same id) is passed over for the next free name.
  const std::string ours = std::to_string(::getpid()) + "-";
  // With process id 4711 and counter_ at 0 the first name is "4711-0"; if that exists, "4711-1"
  // comes next. counter_ also advances on success, so no name is tried twice in a run.
  for (int tries = 0; tries < 1000; ++tries) {
    const std::string name = ours + std::to_string(counter_++);
    if (::mkdirat(root.value().get(), name.c_str(), 0700) == 0) {
      // Entered only after mkdirat succeeded, so waiting() never counts a folder that an earlier
      // run left.
      made_.insert(name);
      return root_ / name;
    }
    // Only a taken name is worth another try. Other causes, such as a full disk, would fail the
    // same way for the next name.
    if (errno != EEXIST) return fail((root_ / name).string() + ": " + platform::last_os_error());
  }
  return fail(root_.string() + ": no free name for a staging folder");
}

// Needs mutex_ held by the caller, because counting also prunes made_: names whose folder has gone
// are dropped on the way.
size_t AppDownloads::waiting() {
  for (auto it = made_.begin(); it != made_.end();) {
    std::error_code error;
    // A folder is forgotten only when it is known to be gone. If the look-up itself fails, the
    // name stays and keeps its slot, so an error can make the count too high but not too low.
    if (!fs::exists(root_ / *it, error) && !error) it = made_.erase(it);
    else ++it;
  }
  return made_.size();
}

// Only the last component of the proposal is used, so "/home/a/b.txt" is staged as "b.txt" inside
// a new folder. The path is only reserved here; the web view writes the file, and take() hands the
// path out again when the download ends.
Outcome<fs::path> AppDownloads::stage(const std::string& url, const std::string& proposed_destination) {
  std::string name = last_path_component(proposed_destination).value_or(kFallbackFileName);
  // Every refusal names the file, so a person can tell which of an app's downloads did not come.
  const std::string of = " of \"" + utf8_lossy(name) + "\"";
  const std::string scheme = url_scheme(url);
  if (scheme != "blob" && scheme != "data") {
    return fail("refused a " + utf8_lossy(scheme) + " download" + of +
                " from an app: only content the page holds can be saved");
  }
  // Held from the count to the table entry. Otherwise two requests could both see seven waiting
  // and both take the eighth slot.
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted from this run's folders themselves, which go when their download is saved or dropped,
  // so the count cannot drift from what actually waits.
  const size_t already = waiting();
  if (already >= kAppDownloadsWaitingAtMost) {
    return fail("refused an app's download" + of + ": " + std::to_string(already) +
                " of its downloads already wait to be saved; answer their save dialogs first");
  }
  auto folder = make_staging_folder();
  if (!folder) return fail("could not stage an app's download" + of + ": " + folder.error());
  fs::path staged = folder.value() / name;
  // One URL may be downloaded several times at once, so its paths queue up. Each has its own
  // folder, so equal file names do not collide.
  table_[url].push_back(staged);
  return staged;
}

// Pairs a finished download with its staged path by URL, first in, first out. The folder still
// fills a slot in waiting() until finish_staged_download() deletes it.
std::optional<fs::path> AppDownloads::take(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = table_.find(url);
  if (found == table_.end()) return std::nullopt;
  fs::path staged = std::move(found->second.front());
  found->second.pop_front();
  // A URL stays in the table only while it has a path, which is what makes front() above valid.
  // After two stagings of one URL, the second take() removes the entry and a third finds nothing.
  if (found->second.empty()) table_.erase(found);
  return staged;
}

std::string download_file_name(const fs::path& staged) { return utf8_lossy(staged.filename().native()); }

// The whole parent folder of `staged` is deleted, so pass only paths that came from stage().
// Without a destination the download is dropped, and the answer is a success holding none.
Outcome<std::optional<fs::path>> finish_staged_download(const fs::path& staged,
                                                        const std::optional<fs::path>& destination,
                                                        const FileSteps& steps) {
  // Holds a failed move until the folder has been removed; returning at once would leave the
  // folder filling one of the waiting slots.
  std::optional<Outcome<std::optional<fs::path>>> answer;
  if (destination) {
    if (Done moved = move_file_over(staged, *destination, steps); !moved) answer.emplace(fail(moved.error()));
  }
  std::error_code ignored;
  fs::remove_all(staged.parent_path(), ignored);
  if (answer) return std::move(*answer);
  return destination;
}

// Matches the two ends of a download: a request stages a path and passes it to the web view, and
// the later end of that URL takes it back to save or drop it. A lost download is only logged, as
// it was never staged.
shell::DownloadVerdict stage_app_download(std::shared_ptr<AppHandle> app, AppDownloads& downloads,
                                          std::shared_ptr<ServerState> state, const shell::DownloadEvent& event) {
  if (event.kind == shell::DownloadEvent::Kind::lost) {
    // A data URL may be megabytes long: its start tells it apart well enough.
    std::string address = utf8_lossy(event.url.substr(0, 96)) + (event.url.size() > 96 ? "..." : "");
    state->log("an app's download from " + address +
               " was lost: the web view dropped it before it began (another download of its frame came first)");
    return {};
  }
  if (event.kind == shell::DownloadEvent::Kind::requested) {
    auto staged = downloads.stage(event.url, event.destination);
    if (!staged) {
      state->log(staged.error());
      return {};
    }
    return shell::DownloadVerdict{true, staged.value().string()};
  }
  auto staged = downloads.take(event.url);
  // Nothing is staged for a URL whose request was refused, so its end needs no work.
  if (!staged) return {};
  if (event.succeeded) {
    // The task may outlive this call, so it shares ownership of `app` and `state` and carries its
    // own copy of the path.
    app->runtime.spawn([app, state, staged = *staged] { save_app_download(app, state, staged); });
  } else {
    // Drops the partial file together with its folder, which frees the slot for another download.
    finish_staged_download(*staged, std::nullopt);
    state->log("an app's download of \"" + download_file_name(*staged) + "\" failed before it could be saved");
  }
  return {};
}

// Waits its turn for the dialog instead of failing when another is open. Each way out goes through
// finish_staged_download(), so a cancelled or failed dialog also clears the staging folder.
void save_app_download(std::shared_ptr<AppHandle> app, std::shared_ptr<ServerState> state, fs::path staged) {
  ask_save_path(*app, download_file_name(staged), SaveTurn::wait,
                [app, state, staged](Outcome<std::optional<std::string>> chosen) {
                  if (!chosen) {
                    finish_staged_download(staged, std::nullopt);
                    state->log("could not save an app's download: " + chosen.error());
                    return;
                  }
                  std::optional<fs::path> destination;
                  // Left empty when the user cancelled; the blocking step then only deletes the
                  // folder, and nothing is logged as saved.
                  if (chosen.value()) destination = fs::path(*chosen.value());
                  // Moving or copying may take a while: not on the thread that answered the dialog.
                  run_blocking(
                      app->runtime, [staged, destination] { return finish_staged_download(staged, destination); },
                      [state](BlockingOutcome<Outcome<std::optional<fs::path>>> finished) {
                        if (auto* aborted = std::get_if<std::string>(&finished)) {
                          return state->log("could not save an app's download: " + *aborted);
                        }
                        auto& outcome = std::get<0>(finished);
                        if (!outcome) return state->log("could not save an app's download: " + outcome.error());
                        if (outcome.value()) state->log("saved an app's download to " + outcome.value()->string());
                      });
                });
}

}  // namespace brevora
