#pragma once
#include <string>

namespace brevora::platform {

// The system's message for an error number followed by " (os error N)".
std::string os_error_text(int error_number);
// The same for the current errno.
std::string last_os_error();

// "exit code: N", in lower-case hexadecimal with "0x" when bit 31 is set.
std::string exit_status_text(unsigned int code);

}  // namespace brevora::platform
