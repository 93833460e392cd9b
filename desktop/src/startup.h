#pragma once
// Pieces of start-up that do not need a window.
#include <filesystem>
#include <optional>
#include <string>

namespace brevora {

namespace fs = std::filesystem;

// Both come from the build (desktop/CMakeLists.txt).
inline constexpr const char* kAppVersion = BREVORA_DESKTOP_VERSION;
// A development build runs the command-line tool with `uv run` from the repository it was built in.
inline constexpr bool kDevelopmentBuild = BREVORA_DESKTOP_DEV_BUILD != 0;

enum class Platform { windows_os, linux_os, other_os };

// The command-line tool's default configuration directory.
std::optional<fs::path> config_dir(Platform platform, const std::optional<fs::path>& config_folder,
                                   const std::optional<fs::path>& local_data_folder,
                                   const std::optional<std::string>& xdg_config_home);

// "Brevora 0.7.1 starting: packaged build, linux x86_64, pid N" ("development build" in one)
std::string startup_line(const std::string& os_name, const std::string& architecture, long pid);
std::string running_os_name();
std::string running_architecture();

// Reads an environment variable; set but empty counts as unset.
std::optional<std::string> env_value(const char* name);

}  // namespace brevora
