// The program's pages and the page bridge on WebKitGTK: the web context with the program's own
// scheme (stored files under their policy, raw-bytes calls from the relay), and for the main
// window the relay in its own script world, the page-world facade and plugin scripts, and the
// message handler registered in the relay's world alone.
#include <string>
#include <utility>

#include "page_scripts.hpp"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/page_requests.h"
#include "shell_channel.hpp"

namespace brevora::shell {

namespace {

namespace channel = brevora::shell_channel;

const std::string kRelayWorld(channel::kRelayWorld);
const std::string kChannel(channel::kChannelName);
const std::string kPageScheme(channel::kPageScheme);
const std::string kOwnPages = std::string(channel::kPageOrigin) + "/*";

void finish(WebKitURISchemeRequest* request, const SchemeAnswer& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.media_type.c_str());
  // The headers replace what the response knew, its media type included, so it goes in with them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.media_type.c_str());
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return std::nullopt;
  std::string body;
  char chunk[64 * 1024];
  while (true) {
    gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (got <= 0) break;
    body.append(chunk, static_cast<std::size_t>(got));
  }
  g_object_unref(stream);
  return body;
}

Headers request_headers(WebKitURISchemeRequest* request) {
  Headers out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        static_cast<Headers*>(data)->emplace_back(name, value);
      },
      &out);
  return out;
}

// A reply that answers exactly once: a handler that drops it without answering still settles the
// page's call instead of leaving it waiting forever.
class OnceReply {
 public:
  explicit OnceReply(std::function<void(CommandResult)> deliver) : deliver_(std::move(deliver)) {}
  ~OnceReply() {
    if (!done_.exchange(true)) deliver_(CommandResult::failure("the command gave no answer"));
  }
  void operator()(CommandResult result) {
    if (!done_.exchange(true)) deliver_(std::move(result));
  }

 private:
  std::function<void(CommandResult)> deliver_;
  std::atomic<bool> done_{false};
};

Reply once(std::function<void(CommandResult)> deliver) {
  auto reply = std::make_shared<OnceReply>(std::move(deliver));
  return [reply](CommandResult result) { (*reply)(std::move(result)); };
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_byte_call(uri)) {
    finish(request, serve_page_file(impl->context, uri));
    return;
  }
  SchemeRequest call_request;
  call_request.uri = uri;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  call_request.method = method ? method : "GET";
  call_request.headers = request_headers(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (ShellWindow* window = view ? impl->find(view) : nullptr) {
    call_request.window = window->spec.label;
    const char* page = webkit_web_view_get_uri(view);
    call_request.page_uri = page ? page : "";
  }
  auto read = read_byte_call(call_request, impl->secret);
  if (auto* refused = std::get_if<SchemeAnswer>(&read)) {
    finish(request, *refused);
    return;
  }
  CommandCall call = std::get<CommandCall>(std::move(read));
  // The secret header was read before the body so a refused request costs nothing more.
  call.body = read_body(request).value_or(std::string());
  g_object_ref(request);
  GtkShell* shell = &impl->shell;
  impl->router.route(std::move(call), once([shell, request](CommandResult result) {
    shell->post([request, answer = byte_call_answer(result)] {
      finish(request, answer);
      g_object_unref(request);
    });
  }));
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  // The handler lives in the relay's world of the main window only; the window's own label and
  // top page decide what the call may do.
  GtkShell::Impl* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->view), "brevora-shell"));
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  auto parsed = channel::parse_call(text);
  auto* call = std::get_if<channel::Call>(&parsed);
  if (!call) {
    // A call that names itself but is malformed is refused, so the page is not left waiting;
    // without an id there is nothing to answer.
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    auto id = message.is_object() ? message.find("id") : message.end();
    if (message.is_object() && id != message.end() && id->is_number_unsigned() && id->get<std::uint64_t>() > 0) {
      impl->tell_page(window->spec.label, window->page, channel::failure_script(id->get<std::uint64_t>(), std::get<std::string>(parsed)));
    }
    return;
  }
  g_free(text);
  CommandCall command;
  command.window = window->spec.label;
  const char* page = webkit_web_view_get_uri(window->view);
  command.origin = origin_of(page ? page : "");
  command.command = call->command;
  command.args = std::move(call->args);
  const std::uint64_t id = call->id, page_number = window->page;
  const std::string label = window->spec.label;
  GtkShell* shell = &impl->shell;
  impl->router.route(std::move(command), once([shell, impl, label, page_number, id](CommandResult result) {
    std::string script = result.ok ? channel::answer_script(id, result.value) : channel::failure_script(id, result.value);
    shell->post([impl, label, page_number, script] { impl->tell_page(label, page_number, script); });
  }));
}

WebKitUserScript* page_script(std::string_view source, const char* world) {
  std::string text(source);
  const char* own_pages[] = {kOwnPages.c_str(), nullptr};
  if (world) {
    return webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, own_pages, nullptr);
  }
  return webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
}

// A download in flight keeps its window's handler and its address, since the window may be gone by
// the time it finishes.
struct DownloadWatch {
  std::function<DownloadVerdict(const DownloadEvent&)> handler;
  std::string url;
  bool allowed = false;
  bool told = false;
  void tell_finished(bool succeeded) {
    if (!allowed || std::exchange(told, true)) return;
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::finished;
    event.url = url;
    event.succeeded = succeeded;
    handler(event);
  }
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  DownloadEvent event;
  event.url = watch->url;
  event.destination = suggested ? suggested : "";
  DownloadVerdict verdict = watch->handler(event);
  if (!verdict.allow || verdict.destination.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  watch->allowed = true;
  gchar* uri = g_filename_to_uri(verdict.destination.c_str(), nullptr, nullptr);
  if (!uri) {
    watch->allowed = false;
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  ShellWindow* window = view ? impl->find(view) : nullptr;
  if (!window || !window->spec.on_download) {
    webkit_download_cancel(download);
    return;
  }
  auto* watch = new DownloadWatch;
  watch->handler = window->spec.on_download;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  watch->url = uri ? uri : "";
  impl->content_navigation_settled(*window, watch->url);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer data) {
                     static_cast<DownloadWatch*>(data)->tell_finished(false);
                   }),
                   watch);
  // "finished" follows "failed" too, so the watch ends there.
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
                     auto* finished = static_cast<DownloadWatch*>(data);
                     finished->tell_finished(true);
                     delete finished;
                   }),
                   watch);
}

}  // namespace

void GtkShell::Impl::start_page_host() {
  secret = new_bridge_secret();
  web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context, kPageScheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme.c_str());
  // A download goes where its window's handler says, or nowhere: without a handler, or when the
  // handler refuses, it is cancelled before anything is written.
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), this);
}

void GtkShell::Impl::wire_bridge(ShellWindow& window) {
  // The relay first, so that the facade and the plugin scripts after it find it running.
  WebKitUserScript* relay = page_script(relay_source(secret), kRelayWorld.c_str());
  webkit_user_content_manager_add_script(window.content, relay);
  webkit_user_script_unref(relay);
  for (const PageScript& script : context.init_scripts) {
    WebKitUserScript* user = page_script(script.source, nullptr);
    webkit_user_content_manager_add_script(window.content, user);
    webkit_user_script_unref(user);
  }
  g_object_set_data(G_OBJECT(window.view), "brevora-shell", this);
  std::string signal = "script-message-received::" + kChannel;
  g_signal_connect(window.content, signal.c_str(), G_CALLBACK(on_script_message), &window);
  webkit_user_content_manager_register_script_message_handler_in_world(window.content, kChannel.c_str(),
                                                                       kRelayWorld.c_str());
  window.bridged = true;
}

void GtkShell::Impl::tell_page(const std::string& label, std::uint64_t page, const std::string& script) {
  ShellWindow* window = find(label);
  if (!window || window->page != page) return;
  webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()),
                                      kRelayWorld.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace brevora::shell
