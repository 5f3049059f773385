#include "server_process/start.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "docker_manager/docker_manager.h"
#include "java_manager/java_manager.h"
#include "lib/app.h"
#include "lib/failure_words.h"
#include "lib/files.h"
#include "lib/server_root.h"
#include "rcon/rcon.h"
#include "rust_config/rust_config.h"
#include "server_process/console.h"
#include "server_process/launch_plan.h"
#include "server_process/port_clash.h"
#include "server_process/rust_launch.h"
#include "server_process/server_events.h"
#include "server_process/status.h"
#include "settings/detection.h"
#include "settings/server_config.h"

namespace kw {

namespace {

constexpr std::string_view kAlreadyRunning = "Server is already running";

// While it lives, the folder is marked as starting; the mark goes with every way out of the start.
struct StartingMark {
  ServerState& state;
  std::string key;
  ~StartingMark() {
    auto starting = state.starting.lock();
    starting->erase(key);
  }
};

// A process whose start failed after it was created: ended and reaped, and its pid file removed, so
// nothing is left holding the server's port.
void abandon(std::unique_ptr<ChildProcess> child, const ServerRoot& root) {
  const uint32_t pid = child->pid();
  (void)child->kill();
  (void)child->wait();
  remove_pid_file_of(root, pid);
}

std::mutex start_hook_mu;
StartHook the_start_hook;

void at_step(StartStep step, uint32_t pid) {
  StartHook hook;
  {
    std::lock_guard lock(start_hook_mu);
    hook = the_start_hook;
  }
  if (hook) hook(step, pid);
}

}  // namespace

bool tcp_port_is_free(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  // As an ordinary server listener would: a port whose last connections linger in TIME_WAIT is
  // free, a port someone listens on is not.
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return bound;
}

void set_start_hook_for_tests(StartHook hook) {
  std::lock_guard lock(start_hook_mu);
  the_start_hook = std::move(hook);
}

std::optional<std::string> find_running_server_on_port(const RunningMap& running, std::string_view folder,
                                                       const std::optional<FolderIdentity>& identity, uint16_t port) {
  for (const auto& [other, server] : running) {
    if (other == folder || (identity && server.identity == identity)) continue;
    if (server.game_port == port) return other;
  }
  return std::nullopt;
}

std::string folder_label(std::string_view folder) {
  std::string_view s = folder;
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  const size_t slash = s.rfind('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::string(folder);
  return std::string(last);
}

namespace {

// The port test: the message when the server's game port is taken, none when it is free (or unknown).
std::optional<std::string> port_conflict(ServerState& state, const std::string& folder, const ServerRoot& root,
                                         const FolderIdentity& identity, std::optional<uint16_t> port) {
  if (!port || tcp_port_is_free(*port)) return std::nullopt;
  std::optional<std::string> other;
  {
    auto running = state.running.lock();
    if (running.poisoned()) return std::string(kPoisonedLock);
    other = find_running_server_on_port(*running, folder, identity, *port);
  }
  if (other) return port_used_by_running_server(*port, *other);
  std::string text = "Port " + std::to_string(*port) +
                     " is already in use by another process, so the server can't start. Check Task Manager for a "
                     "leftover java.exe (from an earlier server run), or change this server's port in Server "
                     "Properties.";
  // A process working in the server's folder that is not the server (a server started by hand, a
  // program of the user's): named, since nothing else in the program will show it.
  if (auto holder = folder_process_listening_on(*port, root))
    text += " It is held by process " + std::to_string(*holder) + " (" + command_line_text(*holder) +
            "), which works in this server's folder but is not a server Kettleway started.";
  return text;
}

// What the Java choice needs of the folder.
struct JavaInputs {
  std::vector<std::string> flags;
  std::optional<std::string> version;
};

// The plan built, its files written and its process created; or the error of the first step that
// failed.
struct Launch {
  std::optional<std::string> error;
  std::unique_ptr<ChildProcess> child;
};

using PlanBuilder = std::function<Result<LaunchPlan>(const ServerRoot&)>;

Launch launch(const ServerRoot& root, const PlanBuilder& build) {
  Launch out;
  // The plan reads the folder's files and its own are written below the one handle of the start.
  auto plan = build(root);
  if (!plan) {
    out.error = plan.error();
    return out;
  }
  for (const auto& [path, text] : plan->files) {
    // A plan's files lie directly in the server folder.
    const bool in_folder = path.has_filename() && path == root.path() / path.filename();
    Status w = in_folder ? root.write(path.filename().string(), text) : Status(err("not in the server folder"));
    if (!w) {
      out.error = "Failed to write " + path.string() + ": " + w.error();
      return out;
    }
  }
  // The pid file is marked before the process is made, with what is about to be launched: a kill
  // between the spawn and the record would otherwise leave a server that no later run knows of (the
  // mark lets the next run find the process this start made: status.h).
  // The token goes into the process's environment: what proves to a later run that the process
  // named by the file is one this start made (server_record.h).
  ServerLaunch what{plan->program, plan->args, std::nullopt, new_server_token()};
  if (what.token.empty()) {
    out.error = "Failed to start server: the system gave no random numbers";
    return out;
  }
  if (plan->program_file) {
    struct stat st {};
    if (::fstat(plan->program_file->get(), &st) == 0)
      what.exe = FolderIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  Result<ServerRecord> mark = mark_pid_file_starting(root, what);
  if (!mark) {
    out.error = "Failed to write " + (root.path() / kPidFileName).string() + ": " + mark.error();
    return out;
  }
  SpawnOptions spawn;
  spawn.program = plan->program;
  spawn.args = plan->args;
  // The folder that was resolved, whatever its name leads to by now.
  spawn.cwd_fd = root.fd();
  spawn.output_pipe_bytes = kConsolePipeBytes;
  if (plan->program_file) spawn.program_fd = plan->program_file->get();
  spawn.env = {server_token_entry(mark->token)};
  auto spawned = spawn_process(spawn);
  if (!spawned) {
    remove_pid_file_of(root, std::nullopt);
    out.error = "Failed to start server: " + spawned.error();
    return out;
  }
  out.child = std::move(*spawned);
  at_step(StartStep::Spawned, out.child->pid());
  record_started_process(root, *mark, out.child->pid());
  return out;
}

enum class Seen { Nothing, Running, Stopping, StartedElsewhere, Poisoned };

struct Finding {
  Seen seen = Seen::Nothing;
  uint32_t pid = 0;  // of the server found running or stopping, or of the program starting it
};

// Whether a server runs in the folder `identity` (opened as `root`), whoever started it: a process of
// this program started there under any name of the folder, the process its pid file records (one an
// earlier run left, or another program's), or a start of it that another program is making now. A
// process of this program that has ended is forgotten here, as a status check would forget it: a
// crash, or a stop under another name of the folder, must not refuse the start that follows until
// the page happens to ask. No other process counts, whatever it is called, and the machine's
// processes are not looked through (only once, for a mark whose program has gone).
Finding server_seen_in_folder(ServerState& state, const std::string& folder, const ServerRoot& root,
                              const FolderIdentity& identity) {
  const Finding poisoned{Seen::Poisoned};
  // Entries that know no folder of their own are compared by what their name leads to now, looked
  // at outside the lock.
  std::vector<std::string> unknown;
  {
    auto running = state.running.lock();
    if (running.poisoned()) return poisoned;
    for (const auto& [name, server] : *running)
      if (!server.identity) unknown.push_back(name);
  }
  std::set<std::string, std::less<>> same_by_name;
  for (const std::string& name : unknown)
    if (folder_identity(name) == identity) same_by_name.insert(name);

  struct Ended {
    std::string name;
    uint32_t pid;
    std::optional<ExitCode> code;
  };
  std::vector<Ended> ended;
  std::optional<std::pair<std::string, uint32_t>> alive;
  {
    auto running = state.running.lock();
    if (running.poisoned()) return poisoned;
    for (auto it = running->begin(); it != running->end();) {
      const bool here = it->second.identity ? *it->second.identity == identity : same_by_name.contains(it->first);
      if (!here) {
        ++it;
        continue;
      }
      auto exited = it->second.child->try_wait();
      if (exited.ok() && !exited->has_value()) {
        alive.emplace(it->first, it->second.child->pid());
        break;
      }
      ended.push_back({it->first, it->second.child->pid(), exited.ok() ? *exited : std::nullopt});
      it = running->erase(it);
    }
  }
  for (const Ended& e : ended) {
    remove_pid_file_of(root, e.pid);
    forget_ended_child(state, e.name, e.pid, e.code);
  }
  if (alive)
    return {stop_delivered(state, alive->first, alive->second) ? Seen::Stopping : Seen::Running, alive->second};

  if (state.system.lock().poisoned()) return poisoned;
  const PidFileFinding found = find_recorded_server(root);
  note_taken_back(state, folder, found.server);
  if (found.server) return {found.stopping ? Seen::Stopping : Seen::Running, found.server->pid};
  // A mark of this run is one no start of it makes any more: this start holds the folder.
  if (!found.start_under_way || found.this_run) return {Seen::Nothing};
  return {Seen::StartedElsewhere, found.starter.value_or(0)};
}

// The refusal of a start while the folder's server is still stopping: it is saving its world, and a
// second server must not start on it.
std::string still_stopping(uint32_t pid) {
  return "Server is still stopping: it is saving its world (process " + std::to_string(pid) +
         "). Start it again once it has stopped.";
}

}  // namespace

Task<Status> start_server(App& app, ServerState& state, std::string folder, KeyringPrompt prompt) {
  // Before anything else, the folder is resolved, once: opened, and from then on known by what was
  // opened. Its name may lead elsewhere a moment later (a link repointed), so everything the start
  // reads, the files it writes and the server's working folder come from this handle, never from
  // the name again.
  auto open = [folder] { return ServerRoot::open(folder); };
  Result<ServerRoot> opened = co_await app.runtime().run_blocking(std::move(open));
  if (!opened) co_return err("Could not read server folder: " + opened.error());
  const ServerRoot root = std::move(*opened);
  const FolderIdentity identity{static_cast<uint64_t>(root.identity().st_dev),
                                static_cast<uint64_t>(root.identity().st_ino)};
  // The folder opened, reached through its descriptor, for the reads that take a path.
  const std::string at = "/proc/self/fd/" + std::to_string(root.fd());

  // The folder is marked as starting, by its identity: a start of it under way, under this name or
  // any other, refuses this one. Checked and taken at once, so that two starts at the same time
  // never make two processes.
  std::string key = "device " + std::to_string(identity.dev) + " inode " + std::to_string(identity.ino);
  {
    auto starting = state.starting.lock();
    if (starting.poisoned()) co_return err(std::string(kPoisonedLock));
    if (!starting->insert(key).second) co_return err(std::string(kAlreadyRunning));
  }
  StartingMark mark{state, std::move(key)};
  at_step(StartStep::Resolved, 0);

  // File work runs on the blocking pool, never on the runtime's workers. The configuration and the
  // game port are read once here; every later step is handed them.
  auto load = [at] {
    ServerConfig loaded = load_server_config(at);
    std::optional<uint16_t> port = read_game_port(at, loaded.game_type);
    return std::pair(std::move(loaded), port);
  };
  std::pair<ServerConfig, std::optional<uint16_t>> resolved = co_await app.runtime().run_blocking(std::move(load));
  const ServerConfig config = std::move(resolved.first);
  const std::optional<uint16_t> game_port = resolved.second;

  // Already running, whoever started it: refused. A server this program did not start counts too
  // (one that an earlier run left, ended by a kill, or the tray's Quit, or another program's): its
  // port may have changed since, so the port test below would not see it. Only a start inserts in
  // `running`, and no other start of this folder runs in this program while the mark is held.
  if (!config.docker_enabled) {
    auto seen = [&state, &folder, &root, identity] { return server_seen_in_folder(state, folder, root, identity); };
    const Finding found = co_await app.runtime().run_blocking(std::move(seen));
    switch (found.seen) {
      case Seen::Poisoned: co_return err(std::string(kPoisonedLock));
      case Seen::Running: co_return err(std::string(kAlreadyRunning));
      case Seen::Stopping: co_return err(still_stopping(found.pid));
      case Seen::StartedElsewhere:
        // Nothing else shows this start: the status and a stop see no server yet.
        co_return err(std::string(kAlreadyRunning) + ": another Kettleway program (process " +
                      std::to_string(found.pid) + ") is starting it, as its mark in " +
                      (root.path() / kPidFileName).string() + " says");
      case Seen::Nothing: break;
    }
  }
  // A stop mark left from an earlier run of this server (one the page has not consumed yet) must
  // not hide a crash of the run that starts now; it is kept aside for the page to look at that stop.
  carry_stop_mark_past_start(state, folder);

  // A port of this server that another running server holds: this start would fail (or keep the
  // other from its RCON port), so the clash is named before anything starts. Servers that are
  // stopped never count, whatever their settings say.
  auto clash = [&app, &state, &folder, game = config.game_type, port = game_port] {
    return port_clash_with_running_servers(app, state, folder, game, port);
  };
  if (auto text = co_await app.runtime().run_blocking(std::move(clash))) co_return err(std::move(*text));

  if (config.docker_enabled) {
    Status started = co_await start_server_container(folder, app, config, game_port, prompt);
    // A container server is this run's as much as a child is: the end stops it too.
    if (started) {
      auto ours = state.started_or_taken_back.lock();
      if (!ours.poisoned()) ours->insert(folder);
      log_server_event(folder, "started in its container");
    }
    co_return started;
  }

  auto test_port = [&state, &folder, &root, identity, port = game_port] {
    return port_conflict(state, folder, root, identity, port);
  };
  if (auto conflict = co_await app.runtime().run_blocking(std::move(test_port))) co_return err(std::move(*conflict));

  // The port and password the server is started with (the same that a later lookup answers).
  Result<RconParams> rcon = co_await ensure_rcon_configured(app, folder, config, game_port, prompt);
  if (!rcon) co_return err(naming_what_failed("Couldn't start " + server_display_name(folder), rcon.error()));
  // The RCON set-up knows the server by its name (its notices name it so): a name that leads to
  // another folder by now had the settings written there, and the server would start without them.
  auto still_there = [folder, identity] { return folder_identity(folder) == identity; };
  if (!co_await app.runtime().run_blocking(std::move(still_there)))
    co_return err("Failed to start server: " + folder + " was moved or replaced while the server was starting");
  at_step(StartStep::Configured, 0);

  PlanBuilder build;
  if (config.game_type == GameType::Rust) {
    build = [port = rcon->port, password = rcon->password](const ServerRoot& root) {
      return build_rust_launch_plan(root, port, password, {});
    };
  } else {
    auto inputs = [&at, &config] {
      return JavaInputs{jvm_preset_flags(config), detect_server_info(at, config).version};
    };
    JavaInputs java_inputs = co_await app.runtime().run_blocking(std::move(inputs));
    std::string program = "java";
    if (java_inputs.version) {
      const std::uint8_t major = co_await resolve_java_major(app, *java_inputs.version);
      auto java = co_await ensure_java_runtime(app, major);
      if (java) {
        program = java->string();
      } else {
        // The java on PATH instead; the console tells why, before anything the server writes.
        push_console_line(state, folder,
                          "[Kettleway] Starting with the system's Java instead of Java " + std::to_string(major) +
                              ", which could not be set up: " + java.error());
      }
    }
    build = [ram_mb = config.ram_mb, flags = std::move(java_inputs.flags), program](const ServerRoot& root) {
      return build_launch_plan(root, ram_mb, flags, program);
    };
  }
  auto run_launch = [&root, &build] { return launch(root, build); };
  Launch launched = co_await app.runtime().run_blocking(std::move(run_launch));
  if (launched.error) co_return err(std::move(*launched.error));
  std::unique_ptr<ChildProcess> child = std::move(launched.child);

  Fd out = child->take_stdout();
  Fd errs = child->take_stderr();
  if (!out || !errs) {
    abandon(std::move(child), root);
    co_return err(out ? "No stderr handle" : "No stdout handle");
  }
  for (Fd* stream : {&out, &errs}) app.runtime().spawn(read_console_stream(app, folder, std::move(*stream)));

  const uint32_t pid = child->pid();
  {
    auto system = state.system.lock();
    if (!system.poisoned()) system->refresh(pid);
  }

  Fd in = child->take_stdin();
  {
    auto ours = state.started_or_taken_back.lock();
    if (!ours.poisoned()) ours->insert(folder);
  }
  bool kept = false;
  {
    auto running = state.running.lock();
    if (!running.poisoned()) {
      running->insert_or_assign(folder, RunningServer{std::move(child), std::move(in), game_port, identity});
      kept = true;
    }
  }
  if (kept) {
    log_server_event(folder, "started (process " + std::to_string(pid) + ")");
    co_return ok();
  }
  abandon(std::move(child), root);
  co_return err(std::string(kPoisonedLock));
}

}  // namespace kw
