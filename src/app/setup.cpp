#include "app/setup.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/command_registry.h"
#include "automation/automation_loop.h"
#include "automation/local_api.h"
#include "automation/scheduled.h"
#include "backup/backup.h"
#include "backup/restore.h"
#include "backup/schedule.h"
#include "command_relay/relay.h"
#include "config_history/config_history.h"
#include "dynamic_dns/dynamic_dns.h"
#include "lib/app.h"
#include "lib/data_folder_lock.h"
#include "lib/front_door.h"
#include "lib/log.h"
#include "lib/pending_work.h"
#include "metrics_history/metrics_history.h"
#include "modrinth/install.h"
#include "platform/deep_links.h"
#include "platform/plugins.h"
#include "plugin_updates/digest.h"
#include "plugin_updates/jar_identity.h"
#include "server_process/restart.h"
#include "server_process/shutdown.h"
#include "server_process/status.h"
#include "server_templates/recipes.h"
#include "settings/credentials.h"
#include "settings/running_check.h"
#include "updater/plugin_calls.h"
#include "updater/updater.h"

namespace kw {

bool is_headless(std::span<const std::string> args, const char* env_value) {
  for (const auto& a : args)
    if (a == "--headless") return true;
  return env_value && std::string_view(env_value) == "1";
}

bool is_headless(std::span<const std::string> args) { return is_headless(args, std::getenv("KETTLEWAY_HEADLESS")); }

void connect_subsystems(App& app) {
  report_keyring_prompts(app);
  // The local API and the relay reach commands through the dispatcher, as the page does.
  install_command_registry(app, command_registry());
  set_server_running_check(app, [&app](const std::string& folder) { return is_server_running(app.state(), folder); });
  // A recipe names a jar's mod by the Modrinth project the jar declares, and installs each as the
  // Marketplace does: the version that fits the new server.
  set_recipe_mod_support(app, RecipeModSupport{&read_jar_modrinth_project_id, &install_project_for_server});
  app.part<PluginServices>().set("updater", [](App& app, const PluginCall& call, std::shared_ptr<AnswerChannel> ch) {
    updater::serve_plugin_call(app, updater::program_updater(), call, std::move(ch));
  });
}

// ---- background tasks
//
// Every background task, in the order they start: a periodic task's body is one pass (run_every
// repeats it), a one-time task's body is the whole task.

namespace {
using std::chrono::seconds;
const BackgroundTask kBackgroundTasks[] = {
    {"backup_loop", seconds(900), &backup_loop},
    {"metrics_sampler_loop", seconds(10), &metrics_sampler_loop},
    {"scheduled_restart_loop", seconds(900), &scheduled_restart_loop},
    {"plugin_update_digest_loop", seconds(21600), &plugin_update_digest_loop},
    {"temp_ban_and_schedule_loop", seconds(900), &temp_ban_and_schedule_loop},
    {"duckdns_update_loop", seconds(300), &duckdns_update_pass},
    {"cloudflare_update_loop", seconds(300), &cloudflare_update_pass},
    {"relay_loop", seconds(5), &relay_pass},
    {"automation_loop", seconds(60), &automation_loop},
    {"migrate_farlink_default_off", seconds(0), &migrate_farlink_default_off},
    {"shutdown_on_ctrl_c", seconds(0), &shutdown_on_ctrl_c},
};

// The local automation API server's body: starts its own serving thread.
void (*const kLocalApiServer)(App&) = &run_local_api_server;
}  // namespace

std::span<const BackgroundTask> background_tasks() { return kBackgroundTasks; }

void start_background_tasks(App& app) {
  // What a backup stopped midway left (a partial archive up to the world's size) goes at start,
  // rather than waiting for that server's next backup.
  app.runtime().spawn(remove_interrupted_archives_task(app));
  for (const auto& t : kBackgroundTasks) {
    if (!t.body) continue;
    auto body = t.body;
    if (t.period.count() > 0)
      app.runtime().spawn(run_every(
          t.period, [&app, body]() { return body(app); }, std::string(t.name)));
    else app.runtime().spawn(body(app));
  }
}

void tidy_work_left_by_a_stop(App& app) {
  app.runtime().spawn([](App& app) -> Task<void> {
    const PendingTidy tidied = co_await app.runtime().run_blocking([&app] {
      WriteTidy writes = tidy_interrupted_writes(write_records_folder(app.data_dir()));
      tidy_config_histories(app);
      PendingTidy work = tidy_pending_work(pending_work_folder(app.data_dir()));
      work.removed.insert(work.removed.end(), writes.removed.begin(), writes.removed.end());
      work.kept.insert(work.kept.end(), writes.kept.begin(), writes.kept.end());
      return work;
    });
    for (const std::string& path : tidied.removed) log_line("kettleway: removed " + path + ", left by a stop midway");
    for (const std::string& why : tidied.kept) log_line("kettleway: could not remove work left by a stop: " + why);
  }(app));
}

// Binds at once (so a taken port is known before set-up ends); the API serves on a thread of its own.
void start_local_api(App& app) {
  if (kLocalApiServer) kLocalApiServer(app);
}

// ---- tray and window activation

std::vector<TrayMenuItem> tray_menu_items() { return {{"show", "Show Kettleway"}, {"quit", "Quit"}}; }

void on_tray_menu_event(App& app, std::string_view id) {
  if (id == "quit") app.request_exit(0);
  else if (id == "show") focus_main_window(app.window());
}

void on_tray_icon_event(App& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left && event.button_up)
    focus_main_window(app.window());
}

void on_second_instance(App& app, DeepLinks& links, const std::vector<std::string>& argv, const std::string&) {
  if (auto link = links.take_launch_args(argv))
    app.events().emit("deep-link://new-url", nlohmann::json::array({*link}));
  focus_main_window(app.window());
}

bool show_unless_headless(App& app, std::span<const std::string> args) {
  const bool headless = is_headless(args);
  if (!headless && app.window()) app.window()->show();
  return headless;
}

Status setup_app(App& app, std::span<const std::string> args, TrayFactory* tray) {
  show_unless_headless(app, args);
  return start_services(app, tray);
}

Status tidy_at_start(App& app) {
  // The tidy and the background work take what they find for an earlier run's leftovers: only the
  // one program that holds the data folder may run them, or they would take another's work in
  // progress.
  if (!holds_data_folder(app.data_dir()))
    return err("this program does not hold the lock of its data folder " + app.data_dir().string());
  tidy_work_left_by_a_stop(app);
  return ok();
}

Status start_services(App& app, TrayFactory* tray) {
  if (Status s = tidy_at_start(app); !s) return s;
  start_background_tasks(app);
  start_local_api(app);

  const auto menu = tray_menu_items();
  if (!tray || !tray->has_icon()) {
    std::fprintf(stderr, "tray icon unavailable: missing default window icon\n");
    return ok();
  }
  TrayHandlers handlers{[&app](std::string_view id) { on_tray_menu_event(app, id); },
                        [&app](const TrayIconEvent& e) { on_tray_icon_event(app, e); }};
  if (Status s = tray->build(menu, std::move(handlers)); !s)
    std::fprintf(stderr, "tray icon unavailable, continuing without it: %s\n", s.error().c_str());
  return ok();
}

}  // namespace kw
