// The process entry and `run`: reads the command line (see app/arguments.h), builds the application
// context, becomes the one running instance (or hands this launch to it), opens the window `main`
// with the page (when there is a display), runs set-up and hands the main thread to the GLib main
// loop until the program ends.
#include <gtk/gtk.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "app/command_registry.h"
#include "app/setup.h"
#include "automation/local_api.h"
#include "lib/app.h"
#include "lib/data_folder_lock.h"
#include "lib/log.h"
#include "page/page_assets.h"
#include "platform/deep_links.h"
#include "platform/gtk/app_icon.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/start_failure.h"
#include "platform/gtk/tray.h"
#include "platform/gtk/window_module.h"
#include "platform/identity.h"
#include "platform/plugins.h"
#include "platform/process.h"
#include "platform/secret_service.h"
#include "platform/session_bus.h"
#include "platform/shutdown.h"
#include "platform/single_instance.h"
#include "server_process/shutdown.h"
#include "settings/credentials.h"
#include "settings/known_servers.h"
#include "updater/updater.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// What is fixed when the program starts: where its data lives, the default window icon, and
// that the page is built in.
struct AppContext {
  fs::path data_dir;
  fs::path cache_dir;
  GdkPixbuf* icon = nullptr;
  std::string error;  // non-empty: the context could not be built
};

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return pw->pw_dir;
  return {};
}

fs::path xdg_dir(const char* var, const char* fallback_under_home) {
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  fs::path home = home_dir();
  return home.empty() ? fs::path() : home / fallback_under_home;
}

void build_context(AppContext& ctx) {
  fs::path data = xdg_dir("XDG_DATA_HOME", ".local/share");
  fs::path cache = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (data.empty() || cache.empty()) {
    ctx.error = "no home folder to keep the application data in";
    return;
  }
  ctx.data_dir = data / kAppIdentifier;
  ctx.cache_dir = cache / kAppIdentifier;
  const PageAsset* index = find_page_asset("/index.html");
  if (!index || !decompress_page_asset(*index)) {
    ctx.error = "the embedded page has no readable /index.html";
    return;
  }
  ctx.icon = gtk::load_app_icon();
}

[[noreturn]] void fatal(const std::string& message) {
  log_line(message);
  std::_Exit(101);
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
AppContext build_context_on_thread() {
  AppContext ctx;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "kw-context");
        build_context(*static_cast<AppContext*>(p));
        return nullptr;
      },
      &ctx);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return ctx;
}

GMainLoop* g_loop = nullptr;
int g_exit_code = 0;
std::unique_ptr<SingleInstance> g_instance;
// Held for the life of the process; released by the system however it ends.
std::optional<DataFolderLock> g_data_lock;
std::vector<std::string> g_args;

// Ends the process: the socket of the single instance goes first, so that the next launch starts
// at once. Nothing else is flushed or saved: the program writes its files whole as it goes. Every
// end after the start goes this way (or through `fatal`): no destructor of a static object runs
// under the work that may still be going on (the start's tidy, a backup), which ends with the
// process as under a kill, for which it is made.
[[noreturn]] void end_process(int code) {
  if (g_instance) g_instance->stop();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// The second half of set-up (the background tasks, the local API and the tray) waits for the
// window's page to show its first usable view (it emits kFirstViewShownEvent): until then the main
// thread serves the page's files and answers its start-up questions, and the background work does
// not compete with them for the processor (the tray's D-Bus calls hold the main thread). A page
// that takes longer than this after set-up does not hold the rest back.
constexpr guint kServicesWaitForPageSeconds = 3;

struct DeferredServices {
  std::function<void()> start;  // set once set-up's first half has run; emptied when it runs

  void run() {
    if (!start) return;
    auto fn = std::move(start);
    start = nullptr;
    fn();
  }
};
DeferredServices g_services;

// How long an exit that was asked for waits for the main loop to end the process. The main thread
// may be held in a call that does not return (a peer that never answers); past this the process
// ends from another thread, with the same code.
constexpr std::chrono::seconds kExitGrace{5};

void quit_loop(int code) {
  gtk::post_to_main([code] {
    g_exit_code = code;
    if (g_loop) g_main_loop_quit(g_loop);
  });
  end_after(kExitGrace, code, &end_process);
}

// `plugin:process|restart`: the same program with the same arguments, in place of this one. The
// program's file is executed by its path, so that after an update the new one runs.
Status restart_program() {
  if (g_instance) g_instance->stop();
  return updater::reexec(g_args);
}

// A start that cannot go on: its words on standard error and, where a display opens, in a dialog
// (a launch from the desktop's menu has no terminal anyone reads); then the process ends with 1.
[[noreturn]] void refuse_start(const std::vector<std::string>& lines, GdkPixbuf* icon) {
  std::string text;
  for (const std::string& line : lines) {
    log_line(line);
    text += (text.empty() ? "" : "\n\n") + line;
  }
  gtk::show_start_failure(text, icon);
  std::exit(1);
}

// A launch handed to the running program ends with one line saying so.
[[noreturn]] void end_handed_over(pid_t holder) {
  std::fputs(handed_over_text(holder).c_str(), stdout);
  std::fflush(stdout);
  std::exit(0);
}

// Answers a launch that asks for the usage or the version, or that names an argument the program
// does not take, and ends it; any other launch returns to start the program.
void answer_command_line() {
  const LaunchArgs launch = parse_launch_args(g_args);
  switch (launch.action) {
    case LaunchAction::Run: return;
    case LaunchAction::Help: std::fputs(usage_text().c_str(), stdout); std::exit(0);
    case LaunchAction::Version: std::fputs(version_text().c_str(), stdout); std::exit(0);
    case LaunchAction::Misuse: std::fputs(misuse_text(launch.problem).c_str(), stderr); std::exit(2);
  }
}

}  // namespace

void run(int argc, char** argv) {
  g_args.assign(argv, argv + argc);
  // Before anything starts: `--help` in a terminal must not open a window or take a port.
  answer_command_line();
  std::signal(SIGPIPE, SIG_IGN);
  // Until the program catches them itself (once its servers can run: see shutdown_on_ctrl_c), Ctrl-C,
  // SIGTERM and SIGHUP end it as they end any program; SIGHUP stays ignored under nohup.
  take_exit_signals();

  AppContext ctx = build_context_on_thread();
  if (!ctx.error.empty()) {
    log_line("error: the generated application context failed during its creation: " + ctx.error);
    std::exit(101);
  }

  // Single instance comes first: a later launch hands itself over here and ends.
  std::error_code ec;
  Launch self{g_args, fs::current_path(ec).string()};
  if (auto path = single_instance_socket_path(kAppIdentifier); !path) {
    log_line("single instance unavailable, continuing without it: " + path.error());
  } else if (auto claim = claim_single_instance(*path, self); !claim) {
    log_line("single instance unavailable, continuing without it: " + claim.error());
  } else if (claim->handed_over) {
    end_handed_over(claim->holder_pid);
  } else if (!claim->handover_error.empty()) {
    refuse_start({"could not hand this launch to the running Kettleway: " + claim->handover_error}, ctx.icon);
  } else {
    g_instance = std::move(claim->primary);
  }

  // The data folder next: a program started with another runtime folder (another session, a shell)
  // met no socket above, but must not run on the same data, where its start-up tidy would take the
  // first one's work in progress for leftovers. Its launch goes to the holder where it can.
  DataFolderClaim data = claim_data_folder(ctx.data_dir, g_instance ? g_instance->path() : fs::path());
  if (!data.lock) {
    Result<pid_t> handed = err("it names no way to reach it");
    if (data.held_elsewhere && !data.holder_socket.empty()) handed = hand_launch_to(data.holder_socket, self);
    if (g_instance) g_instance->stop();
    if (data.held_elsewhere && handed) end_handed_over(*handed);
    if (data.held_elsewhere)
      refuse_start(
          {"could not hand this launch to the Kettleway that uses " + ctx.data_dir.string() + ": " + handed.error(),
           data_folder_in_use_message(ctx.data_dir)},
          ctx.icon);
    refuse_start({"error: " + data.error}, ctx.icon);
  }
  g_data_lock.emplace(std::move(*data.lock));

  // What a server leaves running after its end (a process that left its session) comes back to us
  // and is ended with it.
  become_child_subreaper();

  // A link that starts the program is held for the page's `get_current`.
  DeepLinks links;
  links.take_launch_args(g_args);

  // GLib's D-Bus and the session bus are set up here, on this thread, before any other thread uses
  // GLib: the keyring's worker and the tray then share them (see platform/session_bus.h). Without a
  // bus, the tray says why when it is built.
  (void)session_bus();
  // The keyring store is never destroyed: its worker thread may still be needed by code running
  // during exit.
  App app(AppOptions{ctx.data_dir, false, 0, make_secret_service_store().release()});
  connect_subsystems(app);
  credentials(app);
  // Before the page lists the servers: a rename a stop cut short leaves no old entry behind.
  if (Status s = finish_interrupted_rename(app); !s) log_line("kettleway: could not finish a rename: " + s.error());
  gtk::mark_main_thread();
  g_set_prgname(std::string(kProductName).c_str());
  g_loop = g_main_loop_new(nullptr, FALSE);
  app.set_exit_handler(&quit_loop);

  // The window module, and with it WebKit, is loaded only here, once there is a display.
  std::unique_ptr<PluginWindow> window;
  if (gtk_init_check(nullptr, nullptr)) {
    if (ctx.icon) gtk_window_set_default_icon(ctx.icon);
    gtk::DesktopWindowOptions opts;
    opts.webview_data_dir = ctx.data_dir / "webview";
    opts.webview_cache_dir = ctx.cache_dir / "webview";
    // With its window gone the program ends as on Ctrl-C: the servers it runs are stopped and
    // waited for (at most 8 s), whether the page stopped them already or not (a page that has
    // gone, a server the known list does not hold).
    opts.on_destroyed = [&app] { app.runtime().spawn(stop_servers_then_exit(app)); };
    opts.restart = &restart_program;
    opts.commands = &command_registry();
    auto created = gtk::create_desktop_window(app, links, std::move(opts));
    if (!created) fatal("error: the window module could not be loaded: " + created.error());
    window = std::move(*created);
    app.set_window(window.get());
  } else {
    log_line("no display available: running without a window");
  }

  if (g_instance)
    g_instance->start([&app, &links](Launch launch) {
      gtk::post_to_main(
          [&app, &links, launch = std::move(launch)] { on_second_instance(app, links, launch.argv, launch.cwd); });
    });

  gtk::StatusNotifierTray tray(ctx.icon);
  const bool headless = show_unless_headless(app, g_args);
  RunningFacts facts;
  facts.mode = !window    ? RunningFacts::Mode::NoDisplay
               : headless ? RunningFacts::Mode::Headless
                          : RunningFacts::Mode::Window;
  facts.data_dir = ctx.data_dir.string();
  g_services.start = [&app, &tray, facts]() mutable {
    if (Status s = start_services(app, &tray); !s) fatal("Failed to setup app: " + s.error());
    if (auto port = get_local_api_port(app)) {
      facts.api = "127.0.0.1:" + std::to_string(*port);
    } else {
      facts.api_listening = false;
      facts.api = port.error();
    }
    std::fputs(running_text(facts).c_str(), stdout);
    std::fflush(stdout);
  };
  if (facts.mode != RunningFacts::Mode::Window) {
    g_services.run();
  } else {
    app.events().add_listener([](const std::string& event, const nlohmann::json&) {
      if (event == kFirstViewShownEvent) gtk::post_to_main([] { g_services.run(); });
    });
    g_timeout_add_seconds(
        kServicesWaitForPageSeconds,
        [](gpointer) -> gboolean {
          g_services.run();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }

  g_main_loop_run(g_loop);
  end_process(g_exit_code);
}

}  // namespace kw

int main(int argc, char** argv) {
  kw::run(argc, argv);
  return 0;
}
