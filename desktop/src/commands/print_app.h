#pragma once
// Printing an app. Apps run in sandboxed frames and cannot print themselves, so the local server
// serves a print snapshot of the app and the page asks the program to print it. Only a snapshot
// address of the running local server is opened, in the one window labelled "print", which never
// navigates anywhere else and prints its page once: reloads and later loads never print again.
#include <memory>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "outcome.h"
#include "server_state.h"
#include "web_url.h"

namespace brevora {

inline constexpr const char* kPrintWindow = "print";

// The url as a snapshot address of the server at `base_url`, or the refusal naming the url as given.
Outcome<WebUrl> check_print_snapshot_url(const std::string& base_url, const std::string& url);

// Opens the print window on an accepted snapshot; none, or the failure text.
std::optional<std::string> open_print_window(std::shared_ptr<AppHandle> app, std::shared_ptr<ServerState> state,
                                             const WebUrl& url, const std::string& title);

// The command body: settles with null once the window exists, or with the refusal.
void print_app(std::shared_ptr<AppHandle> app, std::shared_ptr<ServerState> state, const std::string& url,
               const std::string& title, shell::Reply reply);

}  // namespace brevora
