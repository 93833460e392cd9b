// Downloads apps start in their frames, each followed in a frame of its own.
//
// An app's download link (a blob or data URL with a `download` name) navigates the app's frame,
// and the web view turns that navigation into a download only once its answer arrives. A frame has
// one navigation at a time, so links clicked in one go (an app saving five files from one click)
// cancel one another and only the last download starts: the others vanish without a trace. The
// script below, put into every frame of a window that takes downloads, follows each such link in a
// hidden frame of its own instead, made in the app's document with a twin of the link: the twin
// keeps the link's name, and is clicked at once, while the app's blob URL still stands (apps often
// revoke it right after the click). The web view then starts one download per link, and each
// reaches the window's download handler.
//
// It runs in the app's own script world, where it also sees links that were never put into the
// document (`link.click()` on a detached link); it gives the app nothing it did not have, and an
// app that tampers with it only loses its own downloads. A click the app's own handlers prevented
// is left alone.
#include <string>

#include "shell/gtk/gtk_shell_impl.h"

namespace brevora::shell {

namespace {

constexpr const char* kDownloadFramesScript = R"JS((() => {
  const twinMark = "data-brevora-download-twin";
  const heldByThePage = (link) => /^(blob|data):/i.test(link.href || "");
  const followInAFrameOfItsOwn = (link) => {
    const frame = document.createElement("iframe");
    frame.style.display = "none";
    (document.body || document.documentElement).appendChild(frame);
    const twin = frame.contentDocument.createElement("a");
    twin.href = link.href;
    twin.download = link.download;
    twin.setAttribute(twinMark, "");
    frame.contentDocument.documentElement.appendChild(twin);
    twin.click();
    // Only needed until its navigation has become a download, which for page content is at once.
    setTimeout(() => frame.remove(), 60000);
  };
  const divert = (event) => {
    if (event.defaultPrevented) return;
    const link = event.target instanceof Element ? event.target.closest("a[download]") : null;
    if (!link || link.hasAttribute(twinMark) || !heldByThePage(link)) return;
    event.preventDefault();
    followInAFrameOfItsOwn(link);
  };
  window.addEventListener("click", divert);
  const click = HTMLElement.prototype.click;
  Object.defineProperty(HTMLAnchorElement.prototype, "click", {
    configurable: true,
    writable: true,
    value: function () {
      // A link outside the document sends its click nowhere else: it is watched on itself.
      if (!this.isConnected) this.addEventListener("click", divert, {once: true});
      return click.call(this);
    },
  });
})();)JS";

}  // namespace

void GtkShell::Impl::wire_download_frames(ShellWindow& window) {
  // The frames apps are shown in (the loopback addresses the page's policy lets frames load).
  const char* app_pages[] = {"http://127.0.0.1/*", "http://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kDownloadFramesScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
  webkit_user_content_manager_add_script(window.content, script);
  webkit_user_script_unref(script);
}

}  // namespace brevora::shell
