#include "server_process/start.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
void abandon(std::unique_ptr<ChildProcess> child, const std::string& folder, bool pid_file_written) {
  (void)child->kill();
  (void)child->wait();
  if (pid_file_written) remove_pid_file(folder);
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

std::optional<std::string> find_running_server_on_port(const std::map<std::string, RunningServer, std::less<>>& running,
                                                       std::string_view folder, uint16_t port) {
  for (const auto& [other, server] : running) {
    if (other == folder) continue;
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
std::optional<std::string> port_conflict(ServerState& state, const std::string& folder, std::optional<uint16_t> port) {
  if (!port || tcp_port_is_free(*port)) return std::nullopt;
  std::optional<std::string> other;
  {
    auto running = state.running.lock();
    if (running.poisoned()) return std::string(kPoisonedLock);
    other = find_running_server_on_port(*running, folder, *port);
  }
  if (other) return port_used_by_running_server(*port, *other);
  return "Port " + std::to_string(*port) +
         " is already in use by another process, so the server can't start. Check Task Manager for a leftover "
         "java.exe (from an earlier server run), or change this server's port in Server Properties.";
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

Launch launch(const std::string& folder, const PlanBuilder& build) {
  Launch out;
  // The plan reads the folder's files and its own are written below this one handle.
  Result<ServerRoot> root = ServerRoot::open(folder);
  if (!root) {
    out.error = "Could not read server folder: " + root.error();
    return out;
  }
  auto plan = build(*root);
  if (!plan) {
    out.error = plan.error();
    return out;
  }
  for (const auto& [path, text] : plan->files) {
    // A plan's files lie directly in the server folder.
    const bool in_folder = path.has_filename() && path == root->path() / path.filename();
    Status w = in_folder ? root->write(path.filename().string(), text) : Status(err("not in the server folder"));
    if (!w) {
      out.error = "Failed to write " + path.string() + ": " + w.error();
      return out;
    }
  }
  SpawnOptions spawn;
  spawn.program = plan->program;
  spawn.args = plan->args;
  spawn.cwd = folder;
  spawn.output_pipe_bytes = kConsolePipeBytes;
  if (plan->program_file) spawn.program_fd = plan->program_file->get();
  auto spawned = spawn_process(spawn);
  if (!spawned) out.error = "Failed to start server: " + spawned.error();
  else out.child = std::move(*spawned);
  return out;
}

// Whether this program runs the folder `folder` under its name or another name of the same folder
// (compared by device and inode).
bool runs_the_same_folder(ServerState& state, const std::string& folder) {
  std::vector<std::string> names;
  {
    auto running = state.running.lock();
    if (running.poisoned()) return false;
    if (running->count(folder)) return true;
    for (const auto& [other, server] : *running) names.push_back(other);
  }
  const std::optional<FolderIdentity> mine = folder_identity(folder);
  if (!mine) return false;
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& other) { return folder_identity(other) == mine; });
}

}  // namespace

Task<Status> start_server(App& app, ServerState& state, std::string folder) {
  // Before anything else, the folder is marked as starting, by its identity: a start of it under
  // way, under this name or any other, refuses this one. Checked and taken at once, so that two
  // starts at the same time never make two processes.
  auto identify = [folder] { return folder_key(folder); };
  std::string key = co_await app.runtime().run_blocking(std::move(identify));
  {
    auto starting = state.starting.lock();
    if (starting.poisoned()) co_return err(std::string(kPoisonedLock));
    if (!starting->insert(key).second) co_return err(std::string(kAlreadyRunning));
  }
  StartingMark mark{state, std::move(key)};

  // File work runs on the blocking pool, never on the runtime's workers. The configuration and the
  // game port are read once here; every later step is handed them.
  auto load = [folder] {
    ServerConfig loaded = load_server_config(folder);
    std::optional<uint16_t> port = read_game_port(folder, loaded.game_type);
    return std::pair(std::move(loaded), port);
  };
  std::pair<ServerConfig, std::optional<uint16_t>> resolved = co_await app.runtime().run_blocking(std::move(load));
  const ServerConfig config = std::move(resolved.first);
  const std::optional<uint16_t> game_port = resolved.second;

  // Already running under this name or another of the same folder: refused. Only a start inserts in
  // `running`, and none other of this folder runs while the mark is held, so what is seen here
  // stays true until this start ends.
  if (!config.docker_enabled) {
    if (state.running.lock().poisoned()) co_return err(std::string(kPoisonedLock));
    auto same = [&state, folder] { return runs_the_same_folder(state, folder); };
    if (co_await app.runtime().run_blocking(std::move(same))) co_return err(std::string(kAlreadyRunning));
  }
  // A stop mark left from an earlier run of this server (one the page never consumed) must not
  // hide a crash of the run that starts now.
  (void)consume_remote_stop(state, folder);

  // A port of this server that another running server holds: this start would fail (or keep the
  // other from its RCON port), so the clash is named before anything starts. Servers that are
  // stopped never count, whatever their settings say.
  auto clash = [&app, &state, &folder, game = config.game_type, port = game_port] {
    return port_clash_with_running_servers(app, state, folder, game, port);
  };
  if (auto text = co_await app.runtime().run_blocking(std::move(clash))) co_return err(std::move(*text));

  if (config.docker_enabled) co_return co_await start_server_container(folder, app, config, game_port);

  auto test_port = [&state, &folder, port = game_port] { return port_conflict(state, folder, port); };
  if (auto conflict = co_await app.runtime().run_blocking(std::move(test_port))) co_return err(std::move(*conflict));

  // The port and password the server is started with (the same that a later lookup answers).
  Result<RconParams> rcon = co_await ensure_rcon_configured(app, folder, config, game_port);
  if (!rcon) co_return err(naming_what_failed("Couldn't start " + server_display_name(folder), rcon.error()));

  PlanBuilder build;
  if (config.game_type == GameType::Rust) {
    build = [port = rcon->port, password = rcon->password](const ServerRoot& root) {
      return build_rust_launch_plan(root, port, password, {});
    };
  } else {
    auto inputs = [&folder, &config] {
      return JavaInputs{jvm_preset_flags(config), detect_server_info(folder, config).version};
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
  auto run_launch = [&folder, &build] { return launch(folder, build); };
  Launch launched = co_await app.runtime().run_blocking(std::move(run_launch));
  if (launched.error) co_return err(std::move(*launched.error));
  std::unique_ptr<ChildProcess> child = std::move(launched.child);

  Fd out = child->take_stdout();
  Fd errs = child->take_stderr();
  if (!out || !errs) {
    abandon(std::move(child), folder, false);
    co_return err(out ? "No stderr handle" : "No stdout handle");
  }
  for (Fd* stream : {&out, &errs}) app.runtime().spawn(read_console_stream(app, folder, std::move(*stream)));

  const uint32_t pid = child->pid();
  write_pid_file(folder, pid);
  {
    auto system = state.system.lock();
    if (!system.poisoned()) system->refresh(pid);
  }

  Fd in = child->take_stdin();
  {
    auto running = state.running.lock();
    if (!running.poisoned()) {
      (*running)[folder] = RunningServer{std::move(child), std::move(in), game_port};
      co_return ok();
    }
  }
  abandon(std::move(child), folder, true);
  co_return err(std::string(kPoisonedLock));
}

}  // namespace kw
