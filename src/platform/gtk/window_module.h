#pragma once
// The window `main` is built as a module of its own, the one part of the program that uses WebKit,
// and its bytes are embedded in the executable: a run without a display never maps WebKit and its
// libraries, and the program stays one file (the updater replaces and re-executes that one file).
// The module calls into the core of the executable, which exports its symbols; the module holds no
// core code of its own.
#include <filesystem>
#include <functional>
#include <memory>

#include "lib/result.h"

namespace kw {
class App;
class CommandRegistry;
class DeepLinks;
class PluginWindow;
}  // namespace kw

namespace kw::gtk {

struct DesktopWindowOptions {
  std::filesystem::path webview_data_dir;  // the web view's storage (local storage and so on)
  std::filesystem::path webview_cache_dir;
  std::function<void()> on_destroyed;         // the window is gone for good
  std::function<Status()> restart;            // re-executes the program
  const CommandRegistry* commands = nullptr;  // what the page's calls are dispatched to
};

// Loads the window module (once) and creates the window hidden, with the page loading. Call on the
// main thread, after GTK is initialised. The error says why the module could not be loaded.
Result<std::unique_ptr<PluginWindow>> create_desktop_window(App& app, DeepLinks& links, DesktopWindowOptions opts);

}  // namespace kw::gtk

// The module's one entry point, found by name: creates the window as create_desktop_window does.
extern "C" kw::PluginWindow* kw_create_desktop_window(kw::App& app, kw::DeepLinks& links,
                                                      kw::gtk::DesktopWindowOptions&& opts);
