#pragma once
// The plugin router: page calls named "plugin:<plugin>|<operation>" (dialogs, file reading, the
// opener, paths, window actions, events, deep links, process, updater). Each call is checked
// against the window's permission set before it runs; anything outside it is refused. The router
// itself knows no GTK: the host (the desktop window, or the test host) supplies the window, the
// dialogs and the bookkeeping of the page's event listeners.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.h"
#include "lib/result.h"
#include "lib/window.h"

namespace kw {

class App;
class DeepLinks;

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png", "json"
};

struct OpenDialogOptions {
  bool directory = false;
  bool multiple = false;
  std::vector<DialogFilter> filters;
  std::string default_path;  // empty: none
  std::string title;         // empty: the toolkit's default
};

struct SaveDialogOptions {
  std::vector<DialogFilter> filters;
  std::string default_path;
  std::string title;
};

// The native file dialogs. Each answers once, on the thread that owns the window; none means the
// user cancelled.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void open(const OpenDialogOptions& opts,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save(const SaveDialogOptions& opts, std::function<void(std::optional<std::string>)> done) = 0;
  // A message box with one button; answers true when it was confirmed.
  virtual void message(const std::string& title, const std::string& text, const std::string& kind,
                       std::function<void(bool)> done) = 0;
};

// The look of the window's native parts (the popups of drop-down lists, dialogs): the page's theme
// where it chose one, else the system's.
enum class WindowTheme { System, Light, Dark };

// What the page's window calls need of the window beyond what the core uses.
class PluginWindow : public WindowControl {
 public:
  struct Size {
    int width = 0, height = 0;
  };
  struct Position {
    int x = 0, y = 0;
  };
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  // Starts moving the window with the mouse button that is held down on the page, if any.
  virtual void start_dragging() = 0;
  virtual bool is_minimized() = 0;
  virtual bool is_focused() = 0;
  virtual Size inner_size() = 0;  // physical pixels
  virtual Size outer_size() = 0;
  virtual Position inner_position() = 0;
  virtual Position outer_position() = 0;
  virtual double scale_factor() = 0;
  virtual void set_theme(WindowTheme theme) = 0;
};

// What a transport offers the plugins. Every member may be absent (null): the test host has no
// window and no dialogs; a cancelled dialog is what an absent one answers.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual PluginWindow* window() { return nullptr; }
  virtual Dialogs* dialogs() { return nullptr; }
  virtual DeepLinks* deep_links() { return nullptr; }
  // The page starts or stops listening to an event (`plugin:event|listen` / `unlisten`).
  virtual void listen(const std::string& event) {}
  virtual void unlisten(const std::string& event) {}
  // Re-executes the program (`plugin:process|restart`); returns only on failure.
  virtual Status restart() { return err("Restart is not available here"); }
};

// A permitted call of a plugin that a module above the desktop layer serves (the updater).
struct PluginCall {
  const std::string& name;     // the whole call name: "plugin:updater|check"
  std::string_view operation;  // "check"
  const nlohmann::json& args;  // the argument object
};

// Answers one such call, now or later, from any thread.
using PluginService = std::function<void(App&, const PluginCall&, std::shared_ptr<AnswerChannel>)>;

// The plugins served above the desktop layer, by plugin name: the composition root hands each its
// service (connect_subsystems) before the first call. Reached as `app.part<PluginServices>()`. A
// plugin of the permission set that has no service answers "{plugin}.{op} is not available in this
// build".
class PluginServices {
 public:
  void set(std::string plugin, PluginService service);
  // A copy of the plugin's service; empty when it has none.
  PluginService find(std::string_view plugin) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, PluginService, std::less<>> services_;
};

// The error text for an argument of a plugin call that is missing or of the wrong type:
// "invalid args `{key}` for command `{call}`: {why}".
std::string plugin_argument_error(std::string_view call, std::string_view key, std::string_view why);

// Whether a call name is a plugin call ("plugin:" prefix).
bool is_plugin_call(std::string_view name);

// Whether the window's permission set admits `operation` of `plugin` (the plugin names as the page
// sends them: "window", "dialog", "fs", "opener", "path", "event", "deep-link", …).
bool plugin_call_permitted(std::string_view plugin, std::string_view operation);

// Whether the opener may open this URL: it begins "mailto:", "tel:", "http://" or "https://".
bool opener_url_permitted(std::string_view url);

// Answers a plugin call. Returns false, leaving the request untouched, when the name is no plugin
// call (the caller hands it to the command dispatcher); otherwise the request is answered (now or
// later, from any thread) and true is returned.
bool handle_plugin_call(App& app, CommandRequest&& req, PluginHost& host);

// The path plugin's operations, also used by the tests. Each takes the call's argument object.
namespace path_ops {
Result<std::string> basename(std::string_view path, std::string_view ext);
Result<std::string> dirname(std::string_view path);
Result<std::string> extname(std::string_view path);
bool is_absolute(std::string_view path);
std::string join(const std::vector<std::string>& parts);
std::string normalize(std::string_view path);
std::string resolve(const std::vector<std::string>& parts);
// A user folder by its name ("Document", "Download", "Home", "AppData", …), from the XDG user
// folders; `data_dir` is the application's data folder.
Result<std::string> resolve_directory(std::string_view directory, const std::string& data_dir);
}  // namespace path_ops

}  // namespace kw
