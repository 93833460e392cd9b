#include "platform/os_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brevora::platform {

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string last_os_error() { return os_error_text(errno); }

std::string exit_status_text(unsigned int code) {
  if (code & 0x80000000u) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", code);
    return std::string("exit code: ") + buffer;
  }
  return "exit code: " + std::to_string(code);
}

}  // namespace brevora::platform
