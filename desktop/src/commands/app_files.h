#pragma once
// Files an app hands over with save_app_file: raw bytes with a form-encoded name in the
// "x-brevora-file-name" header. The name is only a proposal for the save dialog (never a path);
// the user picks the place, and the bytes are written there.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "commands/call_args.h"
#include "outcome.h"

namespace brevora {

inline constexpr size_t kAppFileLimitBytes = 67108864;  // 64 MiB
inline constexpr const char* kFallbackFileName = "download";
inline constexpr const char* kFileNameHeader = "x-brevora-file-name";

struct AppFile {
  std::string name;
  std::string bytes;
};

// The header's value, unless it holds anything but tab and visible ASCII (then it counts as absent).
std::optional<std::string> file_name_header(const std::vector<std::pair<std::string, std::string>>& headers);
// The last path component of a text ("/" and "\\" both separate), or none for ".." or nothing.
std::optional<std::string> last_path_component(const std::string& text);
// The name proposed for a header value: decoded, cut to its last component, else "download".
std::string proposed_file_name(const std::optional<std::string>& header_value);
Outcome<AppFile> check_app_file(const std::optional<std::string>& header_value,
                                const std::optional<std::string>& payload);

// Whether a request for a save dialog while another is open is refused or waits for its turn.
enum class SaveTurn { refuse_when_busy, wait };

// Shows the save dialog with the name proposed, one at a time; `done` gets the chosen path, none
// when the user cancelled, or a failure (another dialog is open, the dialog went away unanswered,
// or the place is no file path).
void ask_save_path(AppHandle& app, const std::string& name, SaveTurn turn,
                   std::function<void(Outcome<std::optional<std::string>>)> done);
// Writes the file whole beside `path` and then puts it in place, so a failure keeps the old file.
Done write_app_file(const AppFile& file, const std::filesystem::path& path);

void save_app_file_command(std::shared_ptr<AppHandle> app, const CallArgs& args, shell::Reply reply);

}  // namespace brevora
