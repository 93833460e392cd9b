/*
 * Chooses the configuration directory for a platform, builds the start-up line from compiled-in
 * constants and the caller's values, and reads the system name, architecture and environment.
 * Nothing is kept between calls, and a missing folder or variable comes back as nullopt.
 */
#include "startup.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace brevora {

std::optional<fs::path> config_dir(Platform platform, const std::optional<fs::path>& config_folder,
                                   const std::optional<fs::path>& local_data_folder,
                                   const std::optional<std::string>& xdg_config_home) {
  switch (platform) {
    case Platform::windows_os:
      if (!local_data_folder) return std::nullopt;
      return *local_data_folder / "brevora" / "brevora";
    case Platform::linux_os:
      // An empty variable falls through to the config folder: "/x" gives /x/brevora, while "" with
      // /home/u/.config gives /home/u/.config/brevora.
      if (xdg_config_home && !xdg_config_home->empty()) return fs::path(*xdg_config_home) / "brevora";
      if (!config_folder) return std::nullopt;
      return *config_folder / "brevora";
    case Platform::other_os:
      if (!config_folder) return std::nullopt;
      return *config_folder / "brevora";
  }
  return std::nullopt;
}

std::string startup_line(const std::string& os_name, const std::string& architecture, long pid) {
  const char* kind = kDevelopmentBuild ? "development" : "packaged";
  return std::string("Brevora ") + kAppVersion + " starting: " + kind + " build, " + os_name + " " + architecture +
         ", pid " + std::to_string(pid);
}

std::string running_os_name() {
  struct utsname name {};
  if (::uname(&name) != 0) return "linux";
  std::string system = name.sysname;
  // tolower is undefined for negative char values, hence the cast through unsigned char. "Linux"
  // becomes "linux".
  for (char& c : system) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return system;
}

std::string running_architecture() {
  struct utsname name {};
  if (::uname(&name) != 0) return "unknown";
  return name.machine;
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace brevora
