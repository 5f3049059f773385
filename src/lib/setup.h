#pragma once
// Application set-up: the headless decision, the window shown, the eleven background tasks, the
// local automation API thread and the tray. Also the handlers that bring the window forward
// (tray menu, tray icon, second launch).
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;
class DeepLinks;

// Headless when any argument (program path included) is exactly "--headless"; otherwise when the
// environment value of KETTLEWAY_HEADLESS (null: unset) is exactly "1".
bool is_headless(std::span<const std::string> args, const char* env_value);
// The same, reading KETTLEWAY_HEADLESS from the environment.
bool is_headless(std::span<const std::string> args);

// ---- background tasks

struct BackgroundTask {
  std::string_view name;
  std::chrono::seconds period;  // zero: the body runs once (it may wait for as long as it likes)
  // One pass of a periodic task, or the whole of a one-time task; null while its module does not
  // exist yet (the task is then not started).
  Task<void> (*body)(App&);
};

// The eleven tasks set-up starts, in their order.
std::span<const BackgroundTask> background_tasks();

// Starts every task whose body exists, each on the runtime, never joined nor cancelled. Periodic
// ones tick at once and then on a fixed schedule (run_every).
void start_background_tasks(App& app);

// Starts the local automation API on a thread of its own (when its module exists).
void start_local_api(App& app);

// ---- tray

struct TrayMenuItem {
  std::string id;
  std::string text;
};

// The tray menu: `show` ("Show Kettleway"), then `quit` ("Quit").
std::vector<TrayMenuItem> tray_menu_items();

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  enum class Button { Left, Right, Middle } button = Button::Left;
  bool button_up = true;
};

// What the desktop layer offers to put up the tray icon.
class TrayFactory {
 public:
  virtual ~TrayFactory() = default;
  virtual bool has_icon() const = 0;
  // Builds the tray icon with `menu`; menu choices go to on_tray_menu_event and icon clicks to
  // on_tray_icon_event. An error when it cannot be built.
  virtual Status build(App& app, const std::vector<TrayMenuItem>& menu) = 0;
};

void on_tray_menu_event(App& app, std::string_view id);
void on_tray_icon_event(App& app, const TrayIconEvent& event);

// A later launch of the program, handed over by single instance.
void on_second_instance(App& app, DeepLinks& links, const std::vector<std::string>& argv, const std::string& cwd);

// The set-up hook. `tray` may be null (no tray can be offered at all). An error stops the program.
Status setup_app(App& app, std::span<const std::string> args, TrayFactory* tray);

}  // namespace kw
