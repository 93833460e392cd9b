#include "commands/print_app.h"

#include <atomic>

#include "commands/app_downloads.h"

namespace brevora {
namespace {

std::string refusal(const std::string& url) { return "refused to print " + url + ": not a print snapshot of this server"; }

// The segments of an absolute path: "/a/b/" gives "a", "b" and an empty last one.
std::vector<std::string> path_segments(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (true) {
    std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return segments;
    start = slash + 1;
  }
}

// Scheme, host and port with the scheme's default port filled in, as origins compare.
std::string origin_of(const WebUrl& url) {
  uint16_t port = url.port.value_or(url.scheme == "https" ? 443 : 80);
  return url.scheme + "://" + url.host + ":" + std::to_string(port);
}

}  // namespace

Outcome<WebUrl> check_print_snapshot_url(const std::string& base_url, const std::string& url) {
  auto base = parse_web_url(base_url);
  if (!base) return fail(refusal(url));
  // Only http and https addresses parse here; every other scheme has another origin or none.
  auto parsed = parse_web_url(url);
  if (!parsed) return fail(refusal(url));
  WebUrl snapshot = parsed.take();
  auto segments = path_segments(snapshot.path);
  if (segments.size() != 3 || segments[0] != "print-snapshots" || segments[1].empty() || segments[2].empty()) {
    return fail(refusal(url));
  }
  if (snapshot.query || snapshot.fragment) return fail(refusal(url));
  // A snapshot address carries nothing but its place: a user part would be sent along to the server.
  if (snapshot.has_userinfo()) return fail(refusal(url));
  if (origin_of(snapshot) != origin_of(base.value())) return fail(refusal(url));
  return snapshot;
}

std::optional<std::string> open_print_window(std::shared_ptr<AppHandle> app, std::shared_ptr<ServerState> state,
                                             const WebUrl& url, const std::string& title) {
  if (app->shell.has_window(kPrintWindow)) {
    app->shell.focus_window(kPrintWindow);
    return std::string("a print window is already open; close it to print again");
  }
  std::string address = url.serialize();
  shell::WindowSpec spec;
  spec.label = kPrintWindow;
  spec.url = address;
  spec.title = "Print \xE2\x80\x94 " + title;
  spec.width = 860;
  spec.height = 1000;
  spec.allow_navigation = [address](const std::string& target) { return target == address; };
  if (auto downloads = app->shell.states().get<AppDownloads>()) {
    spec.on_download = [app, downloads, state](const shell::DownloadEvent& event) {
      return stage_app_download(app, *downloads, state, event);
    };
  }
  // The window's own flag: two finished loads can never both print.
  auto printed = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<AppHandle> weak_app = app;
  spec.on_page_loaded = [weak_app, state, printed](const shell::PageLoad& load) {
    if (printed->exchange(true)) return;
    auto app = weak_app.lock();
    if (!app) return;
    app->shell.print_window(load.window, [state](std::optional<std::string> failure) {
      if (failure) state->log("could not print an app: " + *failure);
    });
  };
  if (auto failure = app->shell.create_window(std::move(spec))) return "could not open a print window: " + *failure;
  return std::nullopt;
}

void print_app(std::shared_ptr<AppHandle> app, std::shared_ptr<ServerState> state, const std::string& url,
               const std::string& title, shell::Reply reply) {
  auto handshake = state->info();
  if (!handshake) return reply(shell::CommandResult::failure("server not started"));
  auto snapshot = check_print_snapshot_url(handshake->base_url, url);
  if (!snapshot) {
    state->log(snapshot.error());
    return reply(shell::CommandResult::failure(snapshot.error()));
  }
  if (auto failure = open_print_window(app, state, snapshot.value(), title)) {
    state->log(*failure);
    return reply(shell::CommandResult::failure(*failure));
  }
  reply(shell::CommandResult::success(nullptr));
}

}  // namespace brevora
