// The GTK shell's file and message dialogs and its opening of URLs and paths with the system.
// Dialogs are modal to the main window when it exists and answer on the loop thread; the save
// dialog asks before it lets the user pick a file that exists. "Show in folder" asks the desktop's
// file manager over D-Bus to select the item and opens the parent folder when nothing answers.
#include <gio/gio.h>

#include <filesystem>

#include "shell/gtk/gtk_shell_impl.h"

namespace brevora::shell {

namespace {

using PathAnswer = std::function<void(std::optional<std::string>)>;

// With no filters the dialog does not narrow the list. Extensions are given without their dot: png
// becomes *.png.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk);  // takes the filter
  }
}

// Shows the dialog and returns at once; done runs later from the response signal, with no path on
// cancel or close.
void run_file_dialog(GtkShell::Impl* impl, const FileDialog& dialog, bool save, PathAnswer done) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      dialog.title.c_str(), impl->parent_window(), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  namespace fs = std::filesystem;
  if (!dialog.default_path.empty()) {
    std::error_code error;
    fs::path path(dialog.default_path);
    // The error_code form keeps a failed lookup from throwing. A folder only sets where the dialog
    // starts. For saving, /tmp/a.pdf starts in /tmp with a.pdf as the name; for opening, a path
    // that is no folder is ignored.
    if (fs::is_directory(path, error)) {
      gtk_file_chooser_set_current_folder(files, path.c_str());
    } else if (save) {
      if (path.has_parent_path()) gtk_file_chooser_set_current_folder(files, path.parent_path().c_str());
      gtk_file_chooser_set_current_name(files, path.filename().c_str());
    }
  }
  add_filters(files, dialog.filters);
  // On the heap because the dialog outlives this call; the destroy function connected with the
  // signal frees it.
  auto* answer = new PathAnswer(std::move(done));
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        std::optional<std::string> picked;
        if (response == GTK_RESPONSE_ACCEPT) {
          // Null when the choice has no local path, so even an accepted dialog can answer with
          // none.
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            picked = name;
            g_free(name);
          }
        }
        (*static_cast<PathAnswer*>(data))(picked);
        // Comes last: the picked name is read from the dialog, and destroying it drops the handler
        // that owns the answer.
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      answer, [](gpointer data, GClosure*) { delete static_cast<PathAnswer*>(data); }, G_CONNECT_DEFAULT);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_widget_show(chooser);
}

// Returns nothing on success and the error text on failure, as file_uri and the public open
// functions do.
std::optional<std::string> launch(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error ? error->message : "the system could not open it";
  g_clear_error(&error);
  return text;
}

std::optional<std::string> file_uri(const std::string& path, std::string& uri) {
  GError* error = nullptr;
  gchar* made = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!made) {
    std::string text = error ? error->message : "not an absolute path";
    g_clear_error(&error);
    return text;
  }
  uri = made;
  g_free(made);
  return std::nullopt;
}

}  // namespace

void GtkShell::pick_file_to_open(FileDialog dialog, std::function<void(std::optional<std::string>)> done) {
  // Posted so that the dialog is built on the loop thread. Captures are const in this lambda, so
  // done is copied into the call.
  post([impl = impl_.get(), dialog = std::move(dialog), done = std::move(done)] { run_file_dialog(impl, dialog, false, done); });
}

void GtkShell::pick_file_to_save(FileDialog dialog, std::function<void(std::optional<std::string>)> done) {
  post([impl = impl_.get(), dialog = std::move(dialog), done = std::move(done)] { run_file_dialog(impl, dialog, true, done); });
}

void GtkShell::show_message(MessageDialog dialog, std::function<void(bool)> done) {
  post([impl = impl_.get(), dialog = std::move(dialog), done = std::move(done)] {
    GtkMessageType type = dialog.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                          : dialog.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                                : GTK_MESSAGE_INFO;
    // The message goes through %s so that a percent sign in it is not read as a format.
    GtkWidget* box = gtk_message_dialog_new(impl->parent_window(), GTK_DIALOG_MODAL, type,
                                            dialog.ask ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
    auto* answer = new std::function<void(bool)>(done);
    // Only the OK button gives true; Cancel gives false, and so does closing the window, even for
    // a box that has OK alone.
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          (*static_cast<std::function<void(bool)>*>(data))(response == GTK_RESPONSE_OK);
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        answer, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); }, G_CONNECT_DEFAULT);
    gtk_widget_show(box);
  });
}

// Runs on the caller's thread without post, so the result can be returned directly.
std::optional<std::string> GtkShell::open_url(const std::string& url) { return launch(url); }

std::optional<std::string> GtkShell::open_path(const std::string& path) {
  std::string uri;
  if (auto error = file_uri(path, uri)) return error;
  return launch(uri);
}

// Blocks the calling thread while the file manager answers, for up to 3000 ms once the bus is
// connected.
std::optional<std::string> GtkShell::reveal_path(const std::string& path) {
  std::string uri;
  if (auto error = file_uri(path, uri)) return error;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // The ^as format reads strings up to a null pointer, hence the second element.
    const gchar* uris[] = {uri.c_str(), nullptr};
    // Any reply counts as shown. A failed call or a timeout gives null, and its error is not
    // collected because the folder is opened instead.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    g_object_unref(bus);
    if (answer) {
      g_variant_unref(answer);
      return std::nullopt;
    }
  }
  // Reached without a session bus or without a reply: for /tmp/a.pdf the folder /tmp is opened,
  // and its error, if any, is the one returned.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return open_path(parent.empty() ? path : parent.string());
}

}  // namespace brevora::shell
