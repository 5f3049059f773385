/*
 * Answers the page's calls named `plugin:<plugin>|<operation>`. The router splits the name, checks
 * both halves against a fixed permission table, then hands the call to a built-in handler, to a
 * service registered in PluginServices, or to a refusal. Window, path and deep-link calls are
 * answered before the router returns; file reads answer from their own thread and dialogs from a
 * callback, so the answer channel is shared and outlives the call. The path functions work on text
 * alone, apart from those that look up the current, home or configured folders.
 */
#include "platform/plugins.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/app.h"
#include "lib/files.h"
#include "platform/deep_links.h"
#include "platform/identity.h"

// Handed to posix_spawnp so that a started opener inherits this program's environment, from which
// it learns the display and session bus.
extern char** environ;

namespace kw {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ---- the permission set of the window `main`

struct PluginPermissions {
  // The part of a call's name between `plugin:` and the bar, compared exactly and with case.
  std::string_view plugin;
  // The list refers to an array that lives as long as the table it initialises. Copying an entry
  // copies only that reference, not the names.
  std::initializer_list<std::string_view> ops;
};

// The gate in front of every handler: a plugin missing here is "not found", and an operation
// missing from its list is "not allowed". Being listed only lets a call through.
// `window.available_monitors` passes the gate, for example, and is then answered by window_op as
// not available in this build. A new operation needs both an entry here and a handler.
const PluginPermissions kPermissions[] = {
    {"app",
     {"name", "version", "identifier", "bundle_type", "framework_version", "register_listener", "remove_listener",
      "supports_multiple_windows"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "theme",
      "title",
      "close",
      "destroy",
      "maximize",
      "minimize",
      "unmaximize",
      "toggle_maximize",
      "internal_toggle_maximize",
      "start_dragging",
      "set_theme"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new",
      "get",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "popup",
      "create_default",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "is_checked",
      "set_checked",
      "set_icon",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_window_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_windows_menu_for_nsapp"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"resources", {"close"}},
    {"dialog", {"message", "open", "save"}},
    {"fs", {"read_file", "read_text_file", "size", "stat"}},
    {"opener", {"open_url", "open_path", "reveal_item_in_dir"}},
    {"deep-link", {"get_current"}},
    {"updater", {"check", "download", "install", "download_and_install"}},
    {"process", {"exit", "restart"}},
    // Plugins without page-facing operations: every call to them is refused.
    {"store", {}},
    {"single-instance", {}},
};

// Returns a pointer into the static table, so it stays valid; null means the plugin is unknown,
// which the router reports differently from a forbidden operation.
const PluginPermissions* find_plugin(std::string_view plugin) {
  for (const auto& p : kPermissions)
    if (p.plugin == plugin) return &p;
  return nullptr;
}

// ---- reading the call's arguments

class Args {
 public:
  // Keeps references to the call's name and arguments, so an Args must not outlive the request.
  // Work that finishes later has to take copies of the values, as run_fs_op and the dialog
  // callbacks do.
  Args(const std::string& call, const json& args) : call_(call), args_(args) {}

  // A required string. A missing key and a wrong type give different messages, and an explicit
  // null counts as a wrong type.
  Result<std::string> text(const char* key) const {
    const json* v = find(key);
    if (!v) return fail(key, "missing field `" + std::string(key) + "`");
    if (!v->is_string()) return fail(key, "expected a string");
    return v->get<std::string>();
  }
  // A missing key and an explicit null both give an empty optional; any other type than a string
  // is an error. The outer Result therefore says whether the argument was well formed, the inner
  // optional whether it was given.
  Result<std::optional<std::string>> opt_text(const char* key) const {
    const json* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return fail(key, "expected a string");
    return std::optional<std::string>(v->get<std::string>());
  }
  // A required array in which one element of another type refuses the whole argument. An empty
  // array is accepted.
  Result<std::vector<std::string>> texts(const char* key) const {
    const json* v = find(key);
    if (!v) return fail(key, "missing field `" + std::string(key) + "`");
    if (!v->is_array()) return fail(key, "expected an array of strings");
    std::vector<std::string> out;
    for (const auto& e : *v) {
      if (!e.is_string()) return fail(key, "expected an array of strings");
      out.push_back(e.get<std::string>());
    }
    return out;
  }
  // Missing and null both read as false, but 0, 1 or "true" are refused, not converted.
  Result<bool> flag(const char* key) const {
    const json* v = find(key);
    if (!v || v->is_null()) return false;
    if (!v->is_boolean()) return fail(key, "expected a boolean");
    return v->get<bool>();
  }
  // Arguments that are not a JSON object behave as if each key were missing. The pointer leads
  // into the request's own JSON and is valid only as long as that is.
  const json* find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }
  Error fail(const char* key, const std::string& why) const { return err(plugin_argument_error(call_, key, why)); }

 private:
  const std::string& call_;
  const json& args_;
};

// Invalid UTF-8 is replaced by U+FFFD. With the library's default handler dump() would throw on
// it, and file contents and paths can hold arbitrary bytes.
std::string json_text(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

void answer(AnswerChannel& ch, const Result<json>& r) {
  if (r.ok()) ch.resolve(json_text(r.value()));
  else ch.reject(r.error());
}

std::string os_error(int e) { return std::strerror(e); }

// ---- fs: read-only file access, run on the blocking pool

Result<std::string> read_whole(const std::string& path) {
  // A relative path would depend on the process's working directory, which the page doesn't know,
  // so it is refused before anything is opened.
  if (!fs::path(path).is_absolute()) return err("Failed to read " + path + ": the path is not absolute");
  // Tells a path that is no regular file apart from a failed open, which is explained through
  // errno instead.
  bool not_regular = false;
  int fd = open_regular_file(path, not_regular);
  if (fd < 0 && not_regular) return err("Failed to read " + path + ": not a regular file");
  if (fd < 0) return err("Failed to read " + path + ": " + os_error(errno));
  std::string data;
  char buf[65536];
  // Reads until end of file and does not rely on a size taken beforehand, so short reads and a
  // file that grows meanwhile are handled. The whole content is held in memory.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close() may overwrite errno before the message is built.
      int e = errno;
      ::close(fd);
      return err("Failed to read " + path + ": " + os_error(e));
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  ::close(fd);
  return data;
}

// Follows symbolic links, so the result describes the target, and a link that leads nowhere is an
// error.
Result<struct stat> stat_path(const std::string& path) {
  if (!fs::path(path).is_absolute()) return err("Failed to read metadata of " + path + ": the path is not absolute");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err("Failed to read metadata of " + path + ": " + os_error(errno));
  return st;
}

// Whole milliseconds since the epoch, the fraction cut off: 1 s and 500,000,000 ns give 1000 + 500
// = 1500.
json millis(const struct timespec& ts) { return json(int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000); }

// One file operation: (true, reply JSON text) or (false, message).
std::pair<bool, std::string> fs_op(const std::string& op, const std::string& path) {
  auto fail = [](Error e) { return std::pair<bool, std::string>(false, std::move(e.message)); };
  auto done = [](std::string text) { return std::pair<bool, std::string>(true, std::move(text)); };
  if (op == "read_file") {
    auto data = read_whole(path);
    if (!data) return fail(std::move(data).take_error());
    std::string out;
    // A byte takes at most three digits and a comma, plus two brackets for the whole, so the text
    // never has to grow beyond this. The bytes 0 and 255 become `[0,255]`.
    out.reserve(data->size() * 4 + 2);
    out += '[';
    for (size_t i = 0; i < data->size(); ++i) {
      if (i) out += ',';
      out += std::to_string(static_cast<unsigned char>((*data)[i]));
    }
    out += ']';
    return done(std::move(out));
  }
  if (op == "read_text_file") {
    auto data = read_whole(path);
    if (!data) return fail(std::move(data).take_error());
    // The text becomes one JSON string. Bytes that are not valid UTF-8 arrive as replacement
    // characters, so a page that needs the exact bytes has to use `read_file`.
    return done(json_text(json(std::move(*data))));
  }
  // What is left is `size` and `stat`; the permission table keeps other operation names from
  // getting here.
  auto st = stat_path(path);
  if (!st) return fail(std::move(st).take_error());
  if (op == "size") return done(std::to_string(st->st_size));
  struct stat lst {};
  // Only lstat sees the link itself. The other fields come from the target, so a link to a regular
  // file reports both isFile and isSymlink as true.
  bool link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  json j = {{"isFile", S_ISREG(st->st_mode)},
            {"isDirectory", S_ISDIR(st->st_mode)},
            {"isSymlink", link},
            {"size", st->st_size},
            {"mtime", millis(st->st_mtim)},
            {"atime", millis(st->st_atim)},
            {"birthtime", nullptr},
            {"readonly", (st->st_mode & 0222) == 0},
            {"dev", st->st_dev},
            {"ino", st->st_ino},
            {"mode", st->st_mode},
            {"nlink", st->st_nlink},
            {"uid", st->st_uid},
            {"gid", st->st_gid},
            {"rdev", st->st_rdev},
            {"blksize", st->st_blksize},
            {"blocks", st->st_blocks}};
  return done(json_text(j));
}

// File reads block: each runs on a thread of its own and answers from there.
void run_fs_op(std::shared_ptr<AnswerChannel> ch, std::string op, std::string path) {
  // The thread is detached, so it owns all it touches: the strings are moved in, and the shared
  // pointer keeps the channel alive until the answer is given.
  std::thread([ch = std::move(ch), op = std::move(op), path = std::move(path)] {
    auto [ok, text] = fs_op(op, path);
    if (ok) ch->resolve(std::move(text));
    else ch->reject(std::move(text));
  }).detach();
}

// ---- opener: the desktop's default handler, started directly (never through a shell)

Status spawn_detached(const std::vector<std::string>& argv) {
  // posix_spawnp wants a null-terminated array of mutable pointers. They point into `argv`, which
  // outlives the call, and the strings are not modified.
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input and output go to /dev/null; standard error is still inherited, so an opener's
  // complaints show up where this program's do.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own detaches the child from this program's terminal and process group, so a
  // Ctrl+C there doesn't reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself and does not report through errno.
  if (rc != 0) return err(os_error(rc));
  // A child that ends stays a zombie until someone waits for it, so a small thread does that and
  // drops the exit status. Success of this function therefore means only that the program was
  // started.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok();
}

// Opens `target` (a URL or an absolute path) with xdg-open, or gio where xdg-open is missing.
Status open_with_desktop(const std::string& target) {
  // The fallback is tried only when xdg-open can't be started, not when it runs and fails. Callers
  // pass a permitted URL or an absolute path, so the target never begins with a dash and can't be
  // read as an option.
  Status s = spawn_detached({"xdg-open", target});
  if (s) return s;
  Status g = spawn_detached({"gio", "open", target});
  if (g) return g;
  // With both missing, the error of the first choice is the one reported.
  return s;
}

// ---- window

json size_json(PluginWindow::Size s) { return {{"width", s.width}, {"height", s.height}}; }
json position_json(PluginWindow::Position p) { return {{"x", p.x}, {"y", p.y}}; }

// Runs one window operation on the calling thread. Queries return their value, actions return null
// once the window has been told.
Result<json> window_op(std::string_view op, const Args& a, PluginWindow* w) {
  // The answers from here down to the null check are constants, so they are given even while there
  // is no window.
  if (op == "get_all_windows") return json::array({"main"});
  if (op == "title") return json("Kettleway");
  // What the window was built with and never changes.
  if (op == "is_decorated" || op == "is_always_on_top" || op == "is_fullscreen") return json(false);
  if (op == "is_resizable" || op == "is_maximizable" || op == "is_minimizable" || op == "is_closable" ||
      op == "is_enabled")
    return json(true);
  if (!w) return err("window main not found");
  if (op == "is_maximized") return json(w->is_maximized());
  if (op == "is_minimized") return json(w->is_minimized());
  if (op == "is_visible") return json(w->is_visible());
  if (op == "is_focused") return json(w->is_focused());
  if (op == "inner_size") return size_json(w->inner_size());
  if (op == "outer_size") return size_json(w->outer_size());
  if (op == "inner_position") return position_json(w->inner_position());
  if (op == "outer_position") return position_json(w->outer_position());
  if (op == "scale_factor") return json(w->scale_factor());
  if (op == "minimize") w->minimize();
  else if (op == "maximize") w->maximize();
  else if (op == "unmaximize") w->unmaximize();
  else if (op == "toggle_maximize" || op == "internal_toggle_maximize") w->toggle_maximize();
  else if (op == "close") w->request_close();
  else if (op == "destroy") w->destroy();
  else if (op == "start_dragging") w->start_dragging();
  else if (op == "set_theme") {
    // { value: "dark" | "light" | null }, null: the system's.
    auto value = a.opt_text("value");
    // Tests the Result, that is, whether the argument was well formed; the next line tests the
    // optional inside it, where empty means the system's theme.
    if (!value) return err(value.error());
    if (!*value) w->set_theme(WindowTheme::System);
    else if (**value == "dark") w->set_theme(WindowTheme::Dark);
    else if (**value == "light") w->set_theme(WindowTheme::Light);
    else return a.fail("value", "expected \"dark\", \"light\" or null");
  } else return err("window." + std::string(op) + " is not available in this build");
  return json(nullptr);
}

// ---- dialogs

Result<std::vector<DialogFilter>> read_filters(const Args& a) {
  // No filters, given as a missing key or null, is an empty list and not an error.
  std::vector<DialogFilter> out;
  const json* v = a.find("filters");
  if (!v || v->is_null()) return out;
  if (!v->is_array()) return a.fail("filters", "expected an array of filters");
  for (const auto& f : *v) {
    // The object check has to come first, since value() throws on other JSON types. A missing key
    // reads as null and fails the type test, which makes the `f["name"]` lookups below valid: on a
    // const object they need the key to exist.
    if (!f.is_object() || !f.value("name", json()).is_string() || !f.value("extensions", json()).is_array())
      return a.fail("filters", "expected {name, extensions} objects");
    DialogFilter df{f["name"].get<std::string>(), {}};
    for (const auto& e : f["extensions"]) {
      if (!e.is_string()) return a.fail("filters", "expected extensions as strings");
      df.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(df));
  }
  return out;
}

// Checks all arguments before showing anything, so a malformed call is rejected even where there
// are no dialogs. With `d` null a valid call is answered as if the user had cancelled: null for
// open and save, false for message.
void dialog_call(std::string_view op, const Args& a, std::shared_ptr<AnswerChannel> ch, Dialogs* d) {
  auto title = a.opt_text("title");
  auto default_path = a.opt_text("defaultPath");
  auto filters = read_filters(a);
  if (!title) return ch->reject(title.error());
  if (!default_path) return ch->reject(default_path.error());
  if (!filters) return ch->reject(filters.error());
  if (op == "open") {
    auto directory = a.flag("directory");
    auto multiple = a.flag("multiple");
    if (!directory) return ch->reject(directory.error());
    if (!multiple) return ch->reject(multiple.error());
    if (!d) return ch->resolve("null");
    OpenDialogOptions o{*directory, *multiple, std::move(*filters), default_path->value_or(""), title->value_or("")};
    // Copied out because the callback can run after `o` and the arguments are gone; it captures
    // only this flag and the channel.
    bool many = o.multiple;
    d->open(o, [ch, many](std::optional<std::vector<std::string>> paths) {
      if (!paths || paths->empty()) return ch->resolve("null");
      // The shape follows the request, not the number of files: with `multiple` one chosen file
      // gives `["/a"]`, without it `"/a"`.
      ch->resolve(json_text(many ? json(*paths) : json(paths->front())));
    });
  } else if (op == "save") {
    if (!d) return ch->resolve("null");
    SaveDialogOptions o{std::move(*filters), default_path->value_or(""), title->value_or("")};
    d->save(o, [ch](std::optional<std::string> path) { ch->resolve(path ? json_text(json(*path)) : "null"); });
  } else {  // message
    auto text = a.text("message");
    auto kind = a.opt_text("kind");
    if (!text) return ch->reject(text.error());
    if (!kind) return ch->reject(kind.error());
    if (!d) return ch->resolve("false");
    d->message(title->value_or("Kettleway"), *text, kind->value_or("info"),
               [ch](bool confirmed) { ch->resolve(confirmed ? "true" : "false"); });
  }
}

// ---- path

Result<json> path_call(std::string_view op, const Args& a, App& app) {
  // These two take a list in `paths` and resolve_directory takes `directory`; the operations after
  // them share a single `path` argument, read once further down.
  if (op == "join" || op == "resolve") {
    auto parts = a.texts("paths");
    if (!parts) return std::move(parts).take_error();
    return json(op == "join" ? path_ops::join(*parts) : path_ops::resolve(*parts));
  }
  if (op == "resolve_directory") {
    auto dir = a.text("directory");
    auto sub = a.opt_text("path");
    if (!dir) return std::move(dir).take_error();
    if (!sub) return std::move(sub).take_error();
    auto base = path_ops::resolve_directory(*dir, app.data_dir().string());
    if (!base) return std::move(base).take_error();
    // Without a subpath the folder is returned as it was found; with one, join also normalizes the
    // result.
    if (!*sub || (*sub)->empty()) return json(*base);
    return json(path_ops::join({*base, **sub}));
  }
  auto path = a.text("path");
  if (!path) return std::move(path).take_error();
  if (op == "is_absolute") return json(path_ops::is_absolute(*path));
  if (op == "normalize") return json(path_ops::normalize(*path));
  // A placeholder, since the variable needs a value before the branches below; each of them
  // assigns it.
  Result<std::string> r = err("");
  if (op == "basename") {
    auto ext = a.opt_text("ext");
    if (!ext) return std::move(ext).take_error();
    r = path_ops::basename(*path, ext->value_or(""));
  } else if (op == "dirname") {
    r = path_ops::dirname(*path);
  } else {
    r = path_ops::extname(*path);
  }
  if (!r) return std::move(r).take_error();
  return json(*r);
}

// For operations the table permits but nothing here carries out, so that the page can tell them
// from forbidden ones.
std::string unavailable(std::string_view plugin, std::string_view op) {
  return std::string(plugin) + "." + std::string(op) + " is not available in this build";
}

}  // namespace

// ---- path operations

namespace path_ops {

namespace {
// The path without trailing separators (the root stays "/").
std::string_view trim_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

// The last component that names something (not "." or ".." and not the root).
std::optional<std::string> file_name(std::string_view path) {
  // Trailing slashes are dropped first, so "/a/b/" names "b". The root trims to "/", whose last
  // component is empty, and gives nothing.
  std::string_view p = trim_trailing_slashes(path);
  size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}
}  // namespace

// `ext` may be given with or without its dot: "/a/notes.txt" with "txt" or ".txt" gives "notes".
Result<std::string> basename(std::string_view path, std::string_view ext) {
  auto name = file_name(path);
  if (!name) return err("Couldn't get the basename of " + std::string(path));
  if (!ext.empty()) {
    std::string suffix = ext.front() == '.' ? std::string(ext) : "." + std::string(ext);
    // The name must be longer than the suffix, so ".txt" stays ".txt" and doesn't become empty.
    if (name->size() > suffix.size() && name->ends_with(suffix)) name->resize(name->size() - suffix.size());
  }
  return *name;
}

// "/a/b/" is trimmed to "/a/b" and gives "/a"; "/a" gives "/". A bare name such as "a" gives an
// empty string, while the root and an empty path are errors.
Result<std::string> dirname(std::string_view path) {
  std::string_view p = trim_trailing_slashes(path);
  if (p.empty() || p == "/") return err("Couldn't get the parent directory of " + std::string(path));
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  // The slash is kept in the cut so that a parent which is the root survives as "/"; for deeper
  // paths the trimming removes it again.
  std::string_view parent = trim_trailing_slashes(p.substr(0, slash + 1));
  return std::string(parent.empty() ? "/" : parent);
}

Result<std::string> extname(std::string_view path) {
  auto name = file_name(path);
  if (name) {
    size_t dot = name->rfind('.');
    // Only the part after the last dot counts, so "a.tar.gz" gives "gz". A leading dot marks a
    // hidden file, not an extension, so ".bashrc" is an error, and so is a name that ends in its
    // only dot.
    if (dot != std::string::npos && dot != 0 && dot + 1 < name->size()) return name->substr(dot + 1);
  }
  return err("Couldn't get the extension of " + std::string(path));
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Works on the text alone and never looks at the disk, so ".." after a symbolic link removes the
// link's name and doesn't go to the parent of its target.
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // `i` may equal the size, as after a trailing slash; that yields one last empty segment, which
  // is skipped. After the last segment `i` is one past the size and the loop ends.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      // ".." removes the previous name. With none to remove it is dropped at the root and kept in
      // a relative path: "/a/../../b" gives "/b", "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(seg);
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // A relative path whose parts cancel out, such as "a/..", is the current folder and not an empty
  // string.
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string acc;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    // An absolute part discards what was gathered before it: "a", "/b", "c" give "/b/c". Doubled
    // slashes are left to normalize, and with no non-empty part the result is ".".
    if (is_absolute(p) || acc.empty()) acc = p;
    else acc += "/" + p;
  }
  return normalize(acc);
}

std::string resolve(const std::vector<std::string>& parts) {
  std::string joined = join(parts);
  // join has normalized it already; only a relative result needs the working directory in front.
  if (is_absolute(joined)) return joined;
  std::error_code ec;
  return normalize(fs::current_path(ec).string() + "/" + joined);
}

namespace {
std::string home_dir() {
  const char* h = std::getenv("HOME");
  // An empty HOME is treated like an unset one.
  return h && *h ? h : "/";
}

// A folder from ~/.config/user-dirs.dirs (`XDG_<NAME>_DIR="$HOME/…"`), or the home folder where
// it is not configured, as xdg-user-dir answers.
std::string xdg_user_dir(std::string_view name) {
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  fs::path file = (cfg && *cfg ? fs::path(cfg) : fs::path(home_dir()) / ".config") / "user-dirs.dirs";
  std::ifstream in(file);
  std::string key = "XDG_" + std::string(name) + "_DIR=";
  std::string line, found;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    // The key must stand at the start of the line after blanks, which also passes over comment
    // lines. It ends in "=", so a longer variable name can't match.
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    // Works only because trailing blanks were removed just before: the closing quote has to be the
    // last character. With HOME=/home/u, `"$HOME/Downloads"` becomes /home/u/Downloads.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) value = home_dir() + value.substr(5);
    else if (!is_absolute(value)) continue;
    // Reading goes on after a match, so a later line for the same folder wins, as it would in a
    // shell. A missing file gives no lines and ends at the home folder.
    found = value;
  }
  return found.empty() ? home_dir() : normalize(found);
}
}  // namespace

// Maps the page's folder names, matched with case, to paths. Nothing is created or checked here,
// so a returned folder need not exist.
Result<std::string> resolve_directory(std::string_view directory, const std::string& data_dir) {
  static const std::pair<std::string_view, std::string_view> kUserDirs[] = {
      {"Document", "DOCUMENTS"}, {"Download", "DOWNLOAD"}, {"Desktop", "DESKTOP"},    {"Picture", "PICTURES"},
      {"Audio", "MUSIC"},        {"Video", "VIDEOS"},      {"Public", "PUBLICSHARE"}, {"Template", "TEMPLATES"},
  };
  for (const auto& [name, xdg] : kUserDirs)
    if (directory == name) return xdg_user_dir(xdg);
  if (directory == "Home") return home_dir();
  if (directory == "Temp") return fs::temp_directory_path().string();
  if (directory == "AppData") return data_dir;
  return err("Unknown directory " + std::string(directory));
}

}  // namespace path_ops

// ---- the router

bool is_plugin_call(std::string_view name) { return name.starts_with("plugin:"); }

// False both for an unknown plugin and for an unlisted operation; the router tests for the first
// beforehand to give it a message of its own.
bool plugin_call_permitted(std::string_view plugin, std::string_view operation) {
  const PluginPermissions* p = find_plugin(plugin);
  if (!p) return false;
  for (auto op : p->ops)
    if (op == operation) return true;
  return false;
}

// A second service under the same name replaces the first. The name must also be in the permission
// table, or calls to it are refused before the lookup.
void PluginServices::set(std::string plugin, PluginService service) {
  std::lock_guard lock(mu_);
  services_[std::move(plugin)] = std::move(service);
}

// Returns a copy, so the service runs without the lock held and may itself call `set` or `find`.
// An empty function means none is registered.
PluginService PluginServices::find(std::string_view plugin) const {
  std::lock_guard lock(mu_);
  auto it = services_.find(plugin);
  return it == services_.end() ? PluginService() : it->second;
}

std::string plugin_argument_error(std::string_view call, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(call) + "`: " + std::string(why);
}

bool opener_url_permitted(std::string_view url) {
  return url.starts_with("mailto:") || url.starts_with("tel:") || url.starts_with("http://") ||
         url.starts_with("https://");
}

// False means only that the name is not a plugin call, and the request is then untouched for other
// handlers. True means the call was taken over, although its answer may still be to come.
bool handle_plugin_call(App& app, CommandRequest&& req, PluginHost& host) {
  if (!is_plugin_call(req.name)) return false;
  // A request without a channel gets an empty one, so the code below needs no null checks.
  auto ch = req.answer ? req.answer : std::make_shared<AnswerChannel>(nullptr);
  // Skips the seven characters of "plugin:". From "plugin:fs|read_file" the rest is
  // "fs|read_file", split into "fs" and "read_file". Both are views into the request's name, so
  // work that outlasts this function has to copy them.
  std::string_view rest = std::string_view(req.name).substr(7);
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) {
    ch->reject(command_not_found_message(req.name));
    return true;
  }
  std::string_view plugin = rest.substr(0, bar), op = rest.substr(bar + 1);
  if (!find_plugin(plugin)) {
    ch->reject("plugin " + std::string(plugin) + " not found");
    return true;
  }
  if (!plugin_call_permitted(plugin, op)) {
    ch->reject(std::string(plugin) + "." + std::string(op) + " not allowed on window main");
    return true;
  }
  const Args a(req.name, req.args);

  if (plugin == "event") {
    auto event = a.text("event");
    // The comma form rejects the call and then returns true, since a refused call has been handled
    // too.
    if (!event) return ch->reject(event.error()), true;
    if (op == "listen") host.listen(*event);
    else if (op == "unlisten") host.unlisten(*event);
    else {
      // Both `emit` and `emit_to` come here; an event without a payload is sent with null.
      const json* payload = a.find("payload");
      app.events().emit(*event, payload ? *payload : json(nullptr));
    }
    ch->resolve("null");
  } else if (plugin == "window") {
    answer(*ch, window_op(op, a, host.window()));
  } else if (plugin == "dialog") {
    dialog_call(op, a, ch, host.dialogs());
  } else if (plugin == "fs") {
    auto path = a.text("path");
    if (!path) return ch->reject(path.error()), true;
    run_fs_op(ch, std::string(op), *path);
  } else if (plugin == "opener") {
    if (op == "open_url") {
      auto url = a.text("url");
      if (!url) return ch->reject(url.error()), true;
      if (!opener_url_permitted(*url)) return ch->reject("Not allowed to open url " + *url), true;
      Status s = open_with_desktop(*url);
      if (s) ch->resolve("null");
      else ch->reject("Failed to open " + *url + ": " + s.error());
    } else {
      auto path = a.text("path");
      if (!path) return ch->reject(path.error()), true;
      std::error_code ec;
      // An existing absolute path is required because a started opener reports nothing back: a
      // wrong path would otherwise look like a success.
      if (!path_ops::is_absolute(*path) || !fs::exists(*path, ec))
        return ch->reject("Failed to open " + *path + ": no such file or folder"), true;
      std::string target = *path;
      // Opens the containing folder: "/home/u/a.pdf" gives "/home/u". The root has no parent, so
      // it is opened itself.
      if (op == "reveal_item_in_dir") target = path_ops::dirname(*path).ok() ? *path_ops::dirname(*path) : "/";
      Status s = open_with_desktop(target);
      if (s) ch->resolve("null");
      else ch->reject("Failed to open " + target + ": " + s.error());
    }
  } else if (plugin == "path") {
    answer(*ch, path_call(op, a, app));
  } else if (plugin == "deep-link") {
    DeepLinks* d = host.deep_links();
    auto links = d ? d->current() : std::nullopt;
    ch->resolve(links ? json_text(json(*links)) : "null");
  } else if (plugin == "process") {
    if (op == "exit") {
      const json* code = a.find("code");
      int c = code && code->is_number_integer() ? code->get<int>() : 0;
      // Answered before the exit is requested, so that the reply is not left behind by the
      // shutdown. A missing or non-integer code counts as 0.
      ch->resolve("null");
      app.request_exit(c);
    } else {
      Status s = host.restart();
      // Reaching this line means the old program is still running, so the call is rejected
      // whichever status came back.
      ch->reject(s ? std::string("Restart failed") : s.error());
    }
  } else if (PluginService service = app.part<PluginServices>().find(plugin)) {
    service(app, PluginCall{req.name, op, req.args}, std::move(ch));
  } else if (plugin == "app" && (op == "name" || op == "version" || op == "identifier")) {
    ch->resolve(json_text(json(op == "name"      ? std::string(kProductName)
                               : op == "version" ? std::string(KW_VERSION)
                                                 : std::string(kAppIdentifier))));
  } else {
    ch->reject(unavailable(plugin, op));
  }
  return true;
}

}  // namespace kw
