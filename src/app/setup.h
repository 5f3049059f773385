#pragma once
// Application set-up, part of the composition root (the one place that knows every subsystem): the headless decision,
// the window shown, the tidy of work a stop left midway, the eleven background tasks, the local automation API thread
// and the tray. Also the handlers that bring the window forward (tray menu, tray icon, second launch).
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"
#include "platform/tray.h"

namespace kw {

class App;
class DeepLinks;

// Headless when any argument (program path included) is exactly "--headless"; otherwise when the
// environment value of KETTLEWAY_HEADLESS (null: unset) is exactly "1".
bool is_headless(std::span<const std::string> args, const char* env_value);
// The same, reading KETTLEWAY_HEADLESS from the environment.
bool is_headless(std::span<const std::string> args);

// Hands each subsystem what it needs of the ones above it (today: process supervision's running
// check to the settings commands, the command registry to the front doors of the local API and the
// relay, the updater's page calls to the plugin router, and the mods subsystem's jar identification
// and install to the recipes). Every App the program, the test host or
// a test composes whole goes through it before its first command.
void connect_subsystems(App& app);

// What the window's page emits (`plugin:event|emit`) once it shows its first usable view: the
// program starts the background tasks, the local API and the tray then, not while the page is
// still coming up.
inline constexpr std::string_view kFirstViewShownEvent = "kettleway://first-view-shown";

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
// ones tick at once and then on a fixed schedule (run_every). Before them, the removal of what
// backups stopped midway left (remove_interrupted_archives) is started, once.
void start_background_tasks(App& app);

// Removes, on the blocking pool, what an earlier run of the program left under hidden names when it
// was stopped midway (a half-made server, copy or unpacking, a folder set aside for deletion), as
// its journal of work in progress names them (lib/pending_work.h), and logs what it removed. Work
// this run starts meanwhile is left alone.
void tidy_work_left_by_a_stop(App& app);
// The start's tidy of what an earlier run left (tidy_work_left_by_a_stop), run only by the holder
// of the App's data folder (lib/data_folder_lock.h): refused (an error) otherwise. start_services
// begins with it; the test host runs it at its start as well.
Status tidy_at_start(App& app);

// Starts the local automation API on a thread of its own (when its module exists).
void start_local_api(App& app);

// ---- tray

// The tray menu: `show` ("Show Kettleway"), then `quit` ("Quit").
std::vector<TrayMenuItem> tray_menu_items();

void on_tray_menu_event(App& app, std::string_view id);
void on_tray_icon_event(App& app, const TrayIconEvent& event);

// A later launch of the program, handed over by single instance.
void on_second_instance(App& app, DeepLinks& links, const std::vector<std::string>& argv, const std::string& cwd);

// The set-up hook: show_unless_headless, then start_services. `tray` may be null (no tray can be
// offered at all). An error stops the program.
Status setup_app(App& app, std::span<const std::string> args, TrayFactory* tray);

// Set-up's first half: decides headless and shows the window unless it is. Answers whether the
// program is headless.
bool show_unless_headless(App& app, std::span<const std::string> args);
// Set-up's second half, in this order: the tidy of work a stop left midway, the background tasks,
// the local API and the tray; refused (an error) unless this process holds the lock of the App's
// data folder (lib/data_folder_lock.h). The desktop program runs it once the window's page shows
// its first usable view (kFirstViewShownEvent), or a few seconds after set-up at most, so that the
// page's files and start-up questions are served before the background work competes with them.
Status start_services(App& app, TrayFactory* tray);

}  // namespace kw
