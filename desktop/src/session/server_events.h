#pragma once
// The local server's event lines after its handshake, and the tool's error text.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/line_reader.h"

namespace brevora {

// Follows standard output until it ends or a read fails; calls on_rejected for a token rejection
// and on_role with the role id of a role the server moved into.
void read_server_events(platform::LineReader& output, const std::function<void()>& on_rejected,
                        const std::function<void(uint32_t)>& on_role);

// The message of a failed run: the text after "Error: " on the first line that begins with it,
// else the whole text; trimmed.
std::string cli_error_message(const std::string& stderr_bytes);

}  // namespace brevora
