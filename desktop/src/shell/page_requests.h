#pragma once
// What the shell's own scheme answers, as plain logic the GTK layer only carries out: files of
// the stored interface under their content security policy, and raw-bytes calls from the bridge's
// relay. A byte call is taken only with this run's secret, only from the main window and only
// while that window shows the program's own page; a frame can send such a request (scheme
// requests carry no Origin) but cannot know the secret.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app_config.hpp"
#include "shell/shell.h"

namespace brevora::shell {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string uri;
  std::string method;
  Headers headers;
  std::optional<std::string> body;
  std::string window;    // label of the window that asked; empty when unknown
  std::string page_uri;  // that window's top page
};

struct SchemeAnswer {
  int status = 200;
  std::string media_type;
  std::string body;
  Headers headers;
};

// The origin of a URL ("scheme://host[:port]"), empty when it has none.
std::string origin_of(std::string_view url);

// The stored file a URL of the program's own origin names ("/" is "/index.html"), none for any
// other URL.
std::optional<std::string> page_file_of(std::string_view uri);

// The stored file with its policy, or 404.
SchemeAnswer serve_page_file(const AppContext& context, std::string_view uri);

// A raw-bytes call, or the answer that refuses it.
std::variant<CommandCall, SchemeAnswer> read_byte_call(const SchemeRequest& request, std::string_view secret);

bool is_byte_call(std::string_view uri);

// The answer carrying a call's result.
SchemeAnswer byte_call_answer(const CommandResult& result);

// A fresh secret for this run: 32 random bytes as hex.
std::string new_bridge_secret();
// The relay's source with the secret written in.
std::string relay_source(std::string_view secret);

}  // namespace brevora::shell
