/*
 * Builds GTK file choosers and message boxes that answer through a callback instead of blocking
 * the caller. Both choosers take one path: the native dialog is created, given its options,
 * filters and starting place, then handed to run_native, which shows it and later calls one of two
 * closures. The message box connects a response handler of its own. What a request needs after its
 * function returns lives on the heap until the response arrives, so the caller's option objects
 * may be gone by then.
 */
#include "platform/gtk/dialogs.h"

#include <cctype>
#include <filesystem>

namespace kw::gtk {

namespace {

// "*.png" matching any letter case: "*.[pP][nN][gG]".
std::string any_case_pattern(const std::string& ext) {
  std::string p = "*.";
  for (char c : ext) {
    // std::isalpha needs a value that fits unsigned char; a byte above 127 could be negative as a
    // plain char.
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      p += '[';
      p += char(std::tolower(u));
      p += char(std::toupper(u));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A bracket pair around one character matches just that character, so a wildcard within an
      // extension is taken literally.
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, f.name.c_str());
    // "*" bypasses any_case_pattern, which would make it "*.[*]" and match only names ending in a
    // dot and a star.
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(ff, e == "*" ? "*" : any_case_pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, ff);  // takes the floating reference
  }
}

// A default path names a folder to start in, a file to preselect, or (save) a file name.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  if (path.empty()) return;
  namespace fs = std::filesystem;
  // With an error_code these checks return false on failure instead of throwing, so an unreadable
  // path counts as absent.
  std::error_code ec;
  fs::path p(path);
  if (fs::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  // A name to save under need not exist yet: "/tmp/out/new.csv" starts in /tmp/out, if that is a
  // folder, with new.csv filled in. When opening, a missing file is not preselected.
  if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  else if (fs::exists(p, ec)) gtk_file_chooser_set_filename(chooser, path.c_str());
}

// Takes over the caller's reference to `native` and returns while the dialog is still up. The
// response handler runs one of the closures, then frees both the closures and that reference.
template <class Fn>
void run_native(GtkFileChooserNative* native, Fn on_accept, std::function<void()> on_cancel) {
  struct Ctx {
    Fn accept;
    std::function<void()> cancel;
  };
  auto* ctx = new Ctx{std::move(on_accept), std::move(on_cancel)};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* c = static_cast<Ctx*>(data);
                     // Every response but ACCEPT, closing the dialog included, counts as a cancel.
                     if (response == GTK_RESPONSE_ACCEPT) c->accept(GTK_FILE_CHOOSER(d));
                     else c->cancel();
                     delete c;
                     g_object_unref(d);
                   }),
                   ctx);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void GtkDialogs::open(const OpenDialogOptions& o, std::function<void(std::optional<std::vector<std::string>>)> done) {
  const char* title = !o.title.empty() ? o.title.c_str() : o.directory ? "Select Folder" : "Open File";
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title, parent_(), o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, o.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!o.directory) add_filters(chooser, o.filters);
  apply_default_path(chooser, o.default_path, false);
  run_native(
      native,
      [done](GtkFileChooser* c) {
        std::vector<std::string> paths;
        GSList* files = gtk_file_chooser_get_filenames(c);
        for (GSList* it = files; it; it = it->next) {
          // The list and its strings belong to us: each name is copied and freed here, and
          // g_slist_free then releases only the nodes.
          paths.emplace_back(static_cast<char*>(it->data));
          g_free(it->data);
        }
        g_slist_free(files);
        if (paths.empty()) done(std::nullopt);
        else done(std::move(paths));
      },
      [done] { done(std::nullopt); });
}

void GtkDialogs::save(const SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(!o.title.empty() ? o.title.c_str() : "Save File",
                                                             parent_(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, o.filters);
  apply_default_path(chooser, o.default_path, true);
  run_native(
      native,
      [done](GtkFileChooser* c) {
        char* name = gtk_file_chooser_get_filename(c);
        // The chooser gives null when no file name can be had, which is reported like a cancel.
        if (!name) return done(std::nullopt);
        std::string path(name);
        g_free(name);
        done(std::move(path));
      },
      [done] { done(std::nullopt); });
}

void GtkDialogs::message(const std::string& title, const std::string& text, const std::string& kind,
                         std::function<void(bool)> done) {
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  // The text goes in as an argument of "%s", so a percent sign in it is shown and not read as a
  // format.
  GtkWidget* d = gtk_message_dialog_new(parent_(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  // The callback outlives this function on the heap; the response handler deletes it after the
  // call. Closing the box without OK reports false.
  auto* cb = new std::function<void(bool)>(std::move(done));
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     auto* f = static_cast<std::function<void(bool)>*>(data);
                     (*f)(response == GTK_RESPONSE_OK);
                     delete f;
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   cb);
  gtk_widget_show(d);
}

}  // namespace kw::gtk
