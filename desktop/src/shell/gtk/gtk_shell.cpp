// The GTK shell's windows, event loop, application menu, events to the pages, printing and the
// hooks its window tests use. Dialogs and opening with the system are in gtk_dialogs.cpp, the
// program's scheme and the page bridge in gtk_page_host.cpp.
#include <gdk/gdkx.h>

#include <algorithm>
#include <future>
#include <string_view>

#include "shell/gtk/gtk_shell_impl.h"
#include "shell/page_requests.h"
#include "shell_channel.hpp"

namespace brevora::shell {

namespace {

namespace channel = brevora::shell_channel;

// The window with this label is the one that gets the page bridge in create_window and that
// parent_window returns.
constexpr const char* kMainWindow = "main";

// Runs one piece of work queued by post. The heap copy is owned here and freed on return, and
// G_SOURCE_REMOVE keeps GLib from calling again with the freed pointer.
gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
  (*work)();
  return G_SOURCE_REMOVE;
}

// A page of the stored interface ("index.html") becomes a URL of the program's scheme.
std::string page_url(const std::string& url) {
  // A URL that already names a scheme passes unchanged. Otherwise one leading slash is dropped, so
  // "index.html" and "/index.html" both end in a single "/index.html" after the origin.
  if (url.find("://") != std::string::npos) return url;
  return std::string(channel::kPageOrigin) + "/" + (url.rfind('/', 0) == 0 ? url.substr(1) : url);
}

// Returns a pixbuf the caller must unref, or null when the buffer is not exactly four bytes per
// pixel: a 32 by 32 icon needs 4096 bytes. The check keeps GDK from reading past the end of a
// short buffer.
GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  // The pixbuf holds its own reference to the bytes, so this one can go at once.
  g_bytes_unref(bytes);
  return pixbuf;
}

// WebKit asks here before a navigation, a new window or the use of a response. TRUE means the
// decision was made here; FALSE leaves it to WebKit's default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages never open windows of their own; the program opens the windows it names.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The signal's data is the ShellWindow, so the Impl comes from the pointer create_window stored
  // on the toplevel.
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->toplevel), "brevora-shell"));
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* answered = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // This runs for main pages and frames alike, before the frame check below can return.
    if (const char* target = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(answered))) {
      impl->content_navigation_settled(*window, target);
    }
    // The program's own pages are never shown in a frame: an app that framed the real forms could
    // have a person fill them in under its own words. The policy's frame-ancestors says the same,
    // but WebKitGTK does not apply it to pages of a custom scheme, so the frame's load ends here.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    // The colon is part of the comparison, so a longer scheme that merely begins with the same
    // letters does not match.
    const std::string scheme = std::string(channel::kPageScheme) + ":";
    // Three cases are left to WebKit: the main page itself, a response without a URI, and a URI of
    // another scheme. What remains is one of the program's own pages arriving somewhere other than
    // the top frame.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) || !uri ||
        std::string_view(uri).substr(0, scheme.size()) != scheme) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // A window without an allow_navigation callback accepts every navigation. A missing URI is put
  // to the callback as an empty string, so the callback still decides.
  if (window->spec.allow_navigation && !window->spec.allow_navigation(uri ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Reached only once the navigation has been allowed, so a refused one is never watched.
  if (uri && window->spec.on_download) impl->watch_content_navigation(*window, uri);
  return FALSE;
}

// Keeps the page count and the router in step with what the view shows. Commit is the moment the
// new page replaces the old one.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->toplevel), "brevora-shell"));
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The number tells one page of a window from the next; emit hands it to tell_page with each
    // script.
    ++window->page;
    // The listeners belonged to the page just replaced. Left in place, they would have emit send
    // events to a page that never asked for them.
    impl->router.forget_window(window->spec.label);
  } else if (event == WEBKIT_LOAD_FINISHED && window->spec.on_page_loaded) {
    const char* uri = webkit_web_view_get_uri(view);
    window->spec.on_page_loaded({window->spec.label, uri ? uri : ""});
  }
}

// The sizes asked for are the page's own area; the menu bar comes on top. Known only once the
// window is laid out with it, so the window is grown by it the first time it shows, limits
// included, and never again (the user's own resizing is left alone).
void on_first_allocate(GtkWidget*, GdkRectangle* area, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (window->sized) return;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window->toplevel), &width, &height);
  // The difference between the window and the view is what the menu bar takes. If 800 by 600 was
  // asked for and the view got 800 by 575, the extra is 0 by 25 and the window grows to 800 by
  // 625.
  const int extra_width = std::max(0, width - area->width), extra_height = std::max(0, height - area->height);
  // With nothing to add the window is not marked as sized, so a later layout that does include a
  // menu bar can still grow it.
  if (extra_width == 0 && extra_height == 0) return;
  // Set before the resize is queued, so another layout pass in between cannot queue a second one.
  window->sized = true;
  // Not from inside the layout pass, which would drop it.
  struct Grow {
    GtkWindow* toplevel;
    int width, height, min_width, min_height;
  };
  const WindowSpec& spec = window->spec;
  auto* grow = new Grow{GTK_WINDOW(window->toplevel), spec.width + extra_width, spec.height + extra_height,
                        spec.min_width > 0 ? spec.min_width + extra_width : 0,
                        spec.min_height > 0 ? spec.min_height + extra_height : 0};
  // Keeps the toplevel object valid until the callback has run, even if the window is closed
  // first. The callback releases it.
  g_object_ref(grow->toplevel);
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Grow> g(static_cast<Grow*>(data));
        // These replace the limits create_window set, which did not yet count the menu bar.
        if (g->min_width > 0 || g->min_height > 0) {
          GdkGeometry hints{};
          hints.min_width = g->min_width;
          hints.min_height = g->min_height;
          gtk_window_set_geometry_hints(g->toplevel, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        gtk_window_resize(g->toplevel, g->width, g->height);
        g_object_unref(g->toplevel);
        return G_SOURCE_REMOVE;
      },
      grow);
}

// Runs when a window is asked to close, while it is still in the map, so the close handler can
// still look it up by label.
gboolean on_delete(GtkWidget* toplevel, GdkEvent*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(toplevel), "brevora-label"));
  if (impl->on_close && label) impl->on_close(label);
  return FALSE;  // never vetoed
}

// Takes a destroyed window out of the shell. The order matters: listeners and signal handlers go
// first, and the erase that frees the ShellWindow comes last.
void on_destroy(GtkWidget* toplevel, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  std::string label = static_cast<const char*>(g_object_get_data(G_OBJECT(toplevel), "brevora-label"));
  ShellWindow* window = impl->find(label);
  // GTK may emit destroy more than once for a widget; the second time the label is no longer found
  // and nothing is released twice.
  if (!window) return;
  impl->router.forget_window(label);
  // These handlers hold a raw pointer to the ShellWindow, so they must be gone before it is freed.
  g_signal_handlers_disconnect_by_data(window->content, window);
  g_signal_handlers_disconnect_by_data(window->view, window);
  if (window->bridged) {
    webkit_user_content_manager_unregister_script_message_handler_in_world(
        window->content, std::string(channel::kChannelName).c_str(), std::string(channel::kRelayWorld).c_str());
  }
  // Gives back the reference create_window got from webkit_user_content_manager_new.
  g_object_unref(window->content);
  impl->windows.erase(label);
}

void on_activate(GtkApplication*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // The web context is made only now: script contexts made before activation stop every load.
  if (!impl->web_context) impl->start_page_host();
  // The theme is applied before the ready hook, so windows the hook creates start with the chosen
  // one.
  impl->apply_theme();
  // Emptying the stored hook before calling it means a second activation cannot run it again. It
  // comes after start_page_host because create_window refuses to work without a web context.
  if (auto ready = std::exchange(impl->ready, nullptr)) ready();
}

// Turns the generated action name, such as "menu-0", back into the entry's id for the menu
// callback. Quit entries do not come here; their action has its own handler from the constructor.
void on_menu_action(GSimpleAction* action, GVariant*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto found = impl->menu_actions.find(g_action_get_name(G_ACTION(action)));
  if (found != impl->menu_actions.end() && impl->on_menu) impl->on_menu(found->second);
}

// Gives GTK's spelling of a shortcut, with primary mapped to Control and alt to Mod1. An unknown
// key gives an empty string, which set_menu takes as no shortcut.
std::string gtk_accelerator(const Accelerator& accel) {
  // One character is looked up by its code, a longer key by its GDK name, such as "F5". The cast
  // through unsigned char keeps a byte above 127 from becoming negative.
  guint key = accel.key.size() == 1 ? gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(accel.key[0])))
                                    : gdk_keyval_from_name(accel.key.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0) return {};
  int mods = (accel.primary ? GDK_CONTROL_MASK : 0) | (accel.shift ? GDK_SHIFT_MASK : 0) | (accel.alt ? GDK_MOD1_MASK : 0);
  gchar* name = gtk_accelerator_name(key, static_cast<GdkModifierType>(mods));
  std::string out = name;
  g_free(name);
  return out;
}

}  // namespace

// The pointer belongs to the map and is good only until on_destroy erases the window, so it should
// not be kept beyond the current piece of loop work.
ShellWindow* GtkShell::Impl::find(const std::string& label) {
  auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second.get();
}

ShellWindow* GtkShell::Impl::find(WebKitWebView* view) {
  for (auto& [label, window] : windows) {
    if (window->view == view) return window.get();
  }
  return nullptr;
}

// Null before the main window is made and after it has closed, so callers must be ready for no
// parent.
GtkWindow* GtkShell::Impl::parent_window() {
  ShellWindow* main = find(kMainWindow);
  return main ? GTK_WINDOW(main->toplevel) : nullptr;
}

// Sets up the application and its quit action only. No window can be made until run has led to
// on_activate.
GtkShell::GtkShell(const AppContext& context, std::string application_id)
    : impl_(std::make_unique<Impl>(*this, context)) {
  impl_->app = gtk_application_new(application_id.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(impl_->app, "activate", G_CALLBACK(on_activate), impl_.get());
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  // The swapped form passes the shell as the first argument, which is why the lambda takes a
  // GtkShell. Quit entries in set_menu reach this action as "app.quit".
  g_signal_connect_swapped(quit, "activate", G_CALLBACK(+[](GtkShell* shell) { shell->quit(); }), this);
  g_action_map_add_action(G_ACTION_MAP(impl_->app), G_ACTION(quit));
  g_object_unref(quit);
}

GtkShell::~GtkShell() {
  // Still null if the shell was never activated.
  if (impl_->web_context) g_object_unref(impl_->web_context);
  g_object_unref(impl_->app);
}

int GtkShell::run(std::function<void()> ready) {
  impl_->ready = std::move(ready);
  // GTK gets a fixed argument list with just a name, so the process's real command line is not
  // parsed here.
  char name[] = "brevora_desktop";
  char* argv[] = {name, nullptr};
  return g_application_run(G_APPLICATION(impl_->app), 1, argv);
}

void GtkShell::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  // Built on the caller's thread, so the payload need not outlive the call. The dump and parse
  // turn the ordered JSON into the plain kind, and dump throws if a string is not valid UTF-8.
  std::string script = channel::event_script(event, nlohmann::json::parse(payload.dump()));
  post([impl = impl_.get(), event, script] {
    for (auto& [label, window] : impl->windows) {
      // Whether a page listens is decided when the work runs, not when emit was called, so a page
      // that has since gone is not counted.
      if (window->bridged && impl->router.listens(label, event)) impl->tell_page(label, window->page, script);
    }
  });
}

void GtkShell::set_command_handler(CommandHandler handler) { impl_->router.set_handler(std::move(handler)); }

// Returns nothing on success and an error text otherwise. Success means the window is shown and
// its load has begun, not that the page has arrived.
std::optional<std::string> GtkShell::create_window(WindowSpec spec) {
  // Windows are made on the loop thread; a caller elsewhere waits for the outcome.
  std::optional<std::string> outcome;
  auto make = [&] {
    Impl& impl = *impl_;
    if (!impl.web_context) {
      outcome = "the shell is not running";
      return;
    }
    if (impl.find(spec.label)) {
      outcome = "a window labelled " + spec.label + " already exists";
      return;
    }
    auto window = std::make_unique<ShellWindow>();
    // The caller's spec is empty from here on; everything below must read window->spec.
    window->spec = std::move(spec);
    window->content = webkit_user_content_manager_new();
    // Both properties can only be set while the view is being constructed, so they cannot be moved
    // to setters further down.
    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context,
                                                "user-content-manager", window->content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(window->view);
    // The variable only has to be set; its value is not looked at.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("BREVORA_SHELL_CONSOLE") != nullptr);
    window->toplevel = gtk_application_window_new(impl.app);
    GtkWindow* top = GTK_WINDOW(window->toplevel);
    gtk_window_set_title(top, window->spec.title.c_str());
    gtk_window_set_default_size(top, window->spec.width, window->spec.height);
    if (window->spec.min_width > 0 || window->spec.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = window->spec.min_width;
      hints.min_height = window->spec.min_height;
      gtk_window_set_geometry_hints(top, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (GdkPixbuf* icon = icon_pixbuf(impl.context.window_icon)) {
      gtk_window_set_icon(top, icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(window->view));
    // The toplevel owns this copy of the label. on_delete and on_destroy read it to find out which
    // window they were called for.
    g_object_set_data_full(G_OBJECT(top), "brevora-label", g_strdup(window->spec.label.c_str()), g_free);
    g_object_set_data(G_OBJECT(top), "brevora-shell", &impl);
    g_signal_connect(top, "delete-event", G_CALLBACK(on_delete), &impl);
    g_signal_connect(top, "destroy", G_CALLBACK(on_destroy), &impl);
    // The address stays good after the unique_ptr moves into the map, because only the pointer
    // moves, not the ShellWindow.
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
    g_signal_connect(window->view, "size-allocate", G_CALLBACK(on_first_allocate), window.get());
    // Only the main window speaks with the program; the print window and any other get no bridge.
    if (window->spec.label == kMainWindow) impl.wire_bridge(*window);
    if (window->spec.on_download) impl.wire_download_frames(*window);
    std::string url = page_url(window->spec.url);
    // Taken before the move below, after which `window` is null and can no longer be read.
    ShellWindow& made = *window;
    // The window must be in the map before it is shown or loaded, so that callbacks looking it up
    // by label find it.
    impl.windows.emplace(made.spec.label, std::move(window));
    gtk_widget_show_all(made.toplevel);
    webkit_web_view_load_uri(made.view, url.c_str());
  };
  // On the loop thread the work must run directly: waiting there for posted work would block the
  // very loop that has to run it.
  if (g_main_context_is_owner(g_main_context_default())) {
    make();
    return outcome;
  }
  std::promise<void> made;
  // Capturing by reference is sound only because this function waits below. The loop thread must
  // not itself be waiting for this caller, or neither would go on.
  post([&] {
    make();
    made.set_value();
  });
  made.get_future().wait();
  return outcome;
}

// Waits for the loop when called from another thread, as create_window does, so the map is only
// read on the loop thread.
bool GtkShell::has_window(const std::string& label) {
  if (g_main_context_is_owner(g_main_context_default())) return impl_->find(label) != nullptr;
  std::promise<bool> found;
  post([&] { found.set_value(impl_->find(label) != nullptr); });
  return found.get_future().get();
}

void GtkShell::focus_window(const std::string& label) {
  post([impl = impl_.get(), label] {
    if (ShellWindow* window = impl->find(label)) gtk_window_present(GTK_WINDOW(window->toplevel));
  });
}

// Asks GTK to close the window as its close button would, so on_delete still informs the close
// handler. An unknown label does nothing.
void GtkShell::close_window(const std::string& label) {
  post([impl = impl_.get(), label] {
    if (ShellWindow* window = impl->find(label)) gtk_window_close(GTK_WINDOW(window->toplevel));
  });
}

void GtkShell::set_close_handler(std::function<void(const std::string&)> on_close) {
  on_loop([impl = impl_.get(), on_close = std::move(on_close)] { impl->on_close = on_close; });
}

// `done` gets no error for a finished or a cancelled print, and a text for a failure or an unknown
// label. It is called on the loop thread.
void GtkShell::print_window(const std::string& label, std::function<void(std::optional<std::string>)> done) {
  post([impl = impl_.get(), label, done = std::move(done)] {
    ShellWindow* window = impl->find(label);
    if (!window) {
      done("no window labelled " + label);
      return;
    }
    // Checked after the lookup, so an unknown label fails the same way with a replacement in
    // place.
    if (impl->print_replacement) {
      impl->print_replacement(label, done);
      return;
    }
    struct PrintJob {
      std::function<void(std::optional<std::string>)> done;
      bool answered = false;
      void answer(std::optional<std::string> error) {
        // WebKit emits finished after failed as well. Only the first answer goes through, so the
        // error is not followed by a success.
        if (!std::exchange(answered, true)) done(std::move(error));
      }
    };
    WebKitPrintOperation* operation = webkit_print_operation_new(window->view);
    // The job keeps its own copy of `done`, because printing can go on after this posted work has
    // been freed.
    auto* job = new PrintJob{done};
    g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                       static_cast<PrintJob*>(data)->answer(std::string(error->message));
                     }),
                     job);
    g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer data) {
                       auto* finished = static_cast<PrintJob*>(data);
                       finished->answer(std::nullopt);
                       // The finished handler is the place where a job that was really started is
                       // freed; the failed handler must leave it alone.
                       delete finished;
                       g_object_unref(op);
                     }),
                     job);
    // The print dialog lets the user choose a printer; a cancelled dialog prints nothing and is
    // no failure.
    if (webkit_print_operation_run_dialog(operation, GTK_WINDOW(window->toplevel)) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
      job->answer(std::nullopt);
      // Disconnected before the job is freed, so no handler is left holding its pointer.
      g_signal_handlers_disconnect_by_data(operation, job);
      delete job;
      g_object_unref(operation);
    }
  });
}

// An empty function brings the real print dialog back.
void GtkShell::replace_print_operation(
    std::function<void(const std::string&, std::function<void(std::optional<std::string>)>)> print) {
  on_loop([impl = impl_.get(), print = std::move(print)] { impl->print_replacement = print; });
}

Menu GtkShell::default_menu() const {
  return {{"file", "File", {{MenuEntry::Kind::quit, "quit", "Quit", "CmdOrCtrl+Q"}}}, {"help", "Help", {}}};
}

// Rebuilds the whole menu bar and replaces the earlier one together with its actions and callback.
void GtkShell::set_menu(Menu menu, std::function<void(const std::string&)> on_item) {
  on_loop([impl = impl_.get(), menu = std::move(menu), on_item = std::move(on_item)] {
    // Only generated actions are in this map, so the constructor's quit action survives a change
    // of menu.
    for (const auto& [action, id] : impl->menu_actions) g_action_map_remove_action(G_ACTION_MAP(impl->app), action.c_str());
    impl->menu_actions.clear();
    impl->on_menu = on_item;
    GMenu* bar = g_menu_new();
    // The count runs on across submenus to keep names unique in the application: Open, Save, Quit
    // and About become "menu-0", "menu-1", "quit" and "menu-2".
    int n = 0;
    for (const Submenu& submenu : menu) {
      GMenu* items = g_menu_new();
      GMenu* section = g_menu_new();
      for (const MenuEntry& entry : submenu.entries) {
        // GTK draws its dividing lines between sections, so a separator closes the current
        // section. Empty ones are skipped: separator, A, separator, separator, B gives just two
        // sections.
        if (entry.kind == MenuEntry::Kind::separator) {
          if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(items, nullptr, G_MENU_MODEL(section));
          g_object_unref(section);
          section = g_menu_new();
          continue;
        }
        std::string action = entry.kind == MenuEntry::Kind::quit ? "quit" : "menu-" + std::to_string(n++);
        if (entry.kind == MenuEntry::Kind::item) {
          GSimpleAction* simple = g_simple_action_new(action.c_str(), nullptr);
          g_signal_connect(simple, "activate", G_CALLBACK(on_menu_action), impl);
          g_action_map_add_action(G_ACTION_MAP(impl->app), G_ACTION(simple));
          g_object_unref(simple);
          impl->menu_actions[action] = entry.id;
        }
        // GTK finds actions added to the application under the "app." prefix.
        std::string detailed = "app." + action;
        g_menu_append(section, entry.label.c_str(), detailed.c_str());
        auto accel = parse_accelerator(entry.accelerator);
        std::string name = accel ? gtk_accelerator(*accel) : std::string();
        const char* accels[] = {name.c_str(), nullptr};
        const char* none[] = {nullptr};
        // The empty list matters: names such as "menu-0" are used again by the next menu, and a
        // shortcut left from the earlier one would otherwise stay on the new entry.
        gtk_application_set_accels_for_action(impl->app, detailed.c_str(), name.empty() ? none : accels);
      }
      // The last section has no separator after it, so it is added here.
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(items, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      g_menu_append_submenu(bar, submenu.label.c_str(), G_MENU_MODEL(items));
      g_object_unref(items);
    }
    gtk_application_set_menubar(impl->app, G_MENU_MODEL(bar));
    g_object_unref(bar);
  });
}

void GtkShell::post(std::function<void()> work) {
  // GLib allows this call from any thread. Default priority runs the work ahead of ordinary idle
  // callbacks, and pieces of equal priority run in the order they were posted.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), nullptr);
}

// Unlike post, this may finish the work before it returns; from another thread it only queues it.
void GtkShell::on_loop(std::function<void()> work) {
  // On the loop thread the work is done at once, so a set-up hook's menu is in place before the
  // window it then creates.
  if (g_main_context_is_owner(g_main_context_default())) work();
  else post(std::move(work));
}

void GtkShell::quit() {
  post([impl = impl_.get()] {
    // The toplevels are copied out first because on_destroy erases from the map, which must not
    // happen while it is being walked.
    std::vector<GtkWidget*> open;
    for (auto& [label, window] : impl->windows) open.push_back(window->toplevel);
    for (GtkWidget* toplevel : open) gtk_window_close(GTK_WINDOW(toplevel));
    g_application_quit(G_APPLICATION(impl->app));
  });
}

// Gives 0 for an unknown label, for a window not yet realized, and on a display other than X11,
// where there is no such id.
unsigned long GtkShell::native_window_id(const std::string& label) {
  ShellWindow* window = impl_->find(label);
  if (!window) return 0;
  GdkWindow* gdk = gtk_widget_get_window(window->toplevel);
  return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
}

// Takes the picture from the toplevel's GDK window, so the menu bar is included. An unrealized
// window, a failed capture and a failed write all give false.
bool GtkShell::save_window_image(const std::string& label, const std::string& png_path) {
  ShellWindow* window = impl_->find(label);
  if (!window) return false;
  GdkWindow* gdk = gtk_widget_get_window(window->toplevel);
  if (!gdk) return false;
  GdkPixbuf* image = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  if (!image) return false;
  gboolean saved = gdk_pixbuf_save(image, png_path.c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
  return saved;
}

// An unknown label and a page without a title both give an empty string.
std::string GtkShell::page_title(const std::string& label) {
  ShellWindow* window = impl_->find(label);
  const char* title = window ? webkit_web_view_get_title(window->view) : nullptr;
  return title ? title : "";
}

void GtkShell::Impl::apply_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  // Without a choice the system's setting stays as it is. The settings object is null while there
  // is no display, which is why on_activate calls this again.
  if (settings && dark) g_object_set(settings, "gtk-application-prefer-dark-theme", *dark ? TRUE : FALSE, nullptr);
}

void GtkShell::prefer_dark(bool dark) {
  // Remembered first, so a choice made before run takes effect on activation.
  impl_->dark = dark;
  impl_->apply_theme();
}

}  // namespace brevora::shell
