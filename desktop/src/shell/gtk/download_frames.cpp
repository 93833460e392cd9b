// Downloads apps start in their frames, each followed in a frame of its own.
//
// An app's download link (a `download` name on a link to a blob, data or page URL) navigates the
// app's frame, and the web view turns that navigation into a download only once it is under way. A
// frame has one navigation at a time, so links clicked in one go (an app saving five files from
// one click, or from five timers) cancel one another and only the last download starts: the others
// vanish without a trace. Asking the web view for a download of the address instead loses the
// link's name, and the blob an app revokes right after its click; so the script below follows each
// such link in a hidden frame of its own, made in the link's document with a twin of the link that
// keeps its name and is clicked at once, while the app's blob URL still stands. The web view then
// starts one download per link, and each reaches the window's download handler (which refuses, in
// app.log and by name, what it does not take).
//
// Every road by which a script or a person activates a link passes through the click it
// dispatches: clicks in the document are seen first, in the capture phase, whatever the app's own
// listeners stop later; clicks on links never put into the document (`click()` or
// `dispatchEvent`) are seen on the top of their own tree. The decision is taken at the clicked
// element after the app's own listeners there, so a click the app prevented is left alone. A click
// made without `cancelable` cannot be prevented, so the link's address is taken away until the
// click is over. The script runs in every frame of an app's origin (frames an app writes with
// `srcdoc` or `about:blank` included), in the app's own script world; it gives the app nothing it
// did not have, and an app that tampers with it only loses its own downloads.
#include <memory>
#include <string>

#include "shell/gtk/gtk_shell_impl.h"

namespace brevora::shell {

namespace {

constexpr const char* kDownloadFramesScript = R"JS((() => {
  if (!/^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(self.origin)) return;
  const twinMark = "data-brevora-download-twin";
  const click = HTMLElement.prototype.click;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const downloadLink = (event) => {
    for (const node of event.composedPath()) {
      if (node instanceof Element && node.matches("a[download][href], area[download][href]")) return node;
    }
    return null;
  };
  const followInAFrameOfItsOwn = (link) => {
    const page = link.ownerDocument;
    const frame = page.createElement("iframe");
    frame.style.display = "none";
    (page.body || page.documentElement).appendChild(frame);
    const twin = frame.contentDocument.createElement("a");
    twin.href = link.href;
    twin.download = link.download;
    twin.setAttribute(twinMark, "");
    frame.contentDocument.documentElement.appendChild(twin);
    click.call(twin);
    // Only needed until its navigation has become a download, which for page content is at once.
    setTimeout(() => frame.remove(), 60000);
  };
  const addressesToGiveBack = [];
  const giveAddressesBack = () => {
    while (addressesToGiveBack.length) addressesToGiveBack.shift()();
  };
  const decide = (event) => {
    const link = downloadLink(event);
    if (event.defaultPrevented || !link || link.hasAttribute(twinMark)) return;
    followInAFrameOfItsOwn(link);
    if (event.cancelable) return event.preventDefault();
    const href = link.getAttribute("href");
    link.removeAttribute("href");
    addressesToGiveBack.push(() => link.setAttribute("href", href));
    setTimeout(giveAddressesBack, 0);
  };
  // Seen on the way down; decided at the clicked element, after the app's own listeners there.
  const watch = (event) => {
    if (event.type !== "click" || !downloadLink(event)) return;
    event.composedPath()[0].addEventListener("click", decide, {once: true});
  };
  window.addEventListener("click", watch, true);
  const watchTheTreeOf = (node) => {
    if (node instanceof Node && !node.isConnected) {
      node.getRootNode().addEventListener("click", watch, {capture: true, once: true});
    }
  };
  for (const [owner, name, original] of [[HTMLElement.prototype, "click", click],
                                         [EventTarget.prototype, "dispatchEvent", dispatch]]) {
    Object.defineProperty(owner, name, {
      configurable: true,
      writable: true,
      value: {[name](...args) {
        watchTheTreeOf(this);
        try {
          return original.apply(this, args);
        } finally {
          giveAddressesBack();
        }
      }}[name],
    });
  }
})();)JS";

// Long enough for a busy machine to turn a download link's navigation into its download.
constexpr guint kLostAfterSeconds = 15;

bool holds_page_content(const std::string& uri) {
  return g_ascii_strncasecmp(uri.c_str(), "blob:", 5) == 0 || g_ascii_strncasecmp(uri.c_str(), "data:", 5) == 0;
}

}  // namespace

// The script above sees every click it can; what it cannot (an app's own listener that stops the
// click before the script's turn, a frame it does not reach) still navigates, and its navigation
// may be cancelled by the next one. The web view says nothing then, so the shell keeps count of
// each such navigation until it has become a download or a page, and tells the rest as lost.
void GtkShell::Impl::watch_content_navigation(ShellWindow& window, const std::string& uri) {
  if (!holds_page_content(uri)) return;
  window.unsettled_content.insert(uri);
  struct Watch {
    Impl* impl;
    std::string label;
    std::string uri;
  };
  g_timeout_add_seconds(
      kLostAfterSeconds,
      [](gpointer data) -> gboolean {
        std::unique_ptr<Watch> watch(static_cast<Watch*>(data));
        ShellWindow* window = watch->impl->find(watch->label);
        if (!window) return G_SOURCE_REMOVE;
        auto found = window->unsettled_content.find(watch->uri);
        if (found == window->unsettled_content.end()) return G_SOURCE_REMOVE;
        window->unsettled_content.erase(found);
        DownloadEvent event;
        event.kind = DownloadEvent::Kind::lost;
        event.url = watch->uri;
        if (window->spec.on_download) window->spec.on_download(event);
        return G_SOURCE_REMOVE;
      },
      new Watch{this, window.spec.label, uri});
}

void GtkShell::Impl::content_navigation_settled(ShellWindow& window, const std::string& uri) {
  auto found = window.unsettled_content.find(uri);
  if (found != window.unsettled_content.end()) window.unsettled_content.erase(found);
}

void GtkShell::Impl::wire_download_frames(ShellWindow& window) {
  // Every frame, since frames an app writes itself have no address of their own; the script
  // itself keeps to the origins apps are served from (the loopback addresses the page's policy
  // lets frames load).
  WebKitUserScript* script = webkit_user_script_new(kDownloadFramesScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window.content, script);
  webkit_user_script_unref(script);
}

}  // namespace brevora::shell
