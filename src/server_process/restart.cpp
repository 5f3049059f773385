#include "server_process/restart.h"

#include "lib/app.h"
#include "lib/files.h"
#include "server_process/server_events.h"
#include "server_process/server_state.h"
#include "server_process/start.h"
#include "server_process/status.h"
#include "server_process/stop.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"

namespace kw {

namespace {

// Stop, wait for the end, pause, start: the part of a restart during which the folder is marked.
Task<Status> stop_and_start(App& app, ServerState& state, const std::string& folder, KeyringPrompt prompt) {
  // A server this program did not start is known by its pid file, which the stop takes while it
  // still shuts down: the process itself is watched until it has ended (the start would fail on
  // its port or its world meanwhile).
  auto recorded = [folder] { return recorded_server_process(folder); };
  const std::optional<ServerProcess> left = co_await app.runtime().run_blocking(std::move(recorded));
  if (Status stopped = co_await stop_server(app, state, folder, prompt); !stopped) co_return stopped;
  const SupervisionTimings timings = state.timings;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (unsigned poll = 1;; ++poll) {
    auto running = co_await is_server_running_async(app, state, folder);
    if (!running) co_return std::move(running).take_error();
    if (!*running && left) {
      auto lingers = [process = *left] { return still_runs(process); };
      running = co_await app.runtime().run_blocking(std::move(lingers));
    }
    // Still running after the last poll: the start is tried all the same.
    if (!*running || poll >= timings.restart_polls) break;
    timer.expires_after(timings.restart_poll_interval);
    co_await timer.async_wait(asio::use_awaitable);
  }
  timer.expires_after(timings.restart_pause);
  co_await timer.async_wait(asio::use_awaitable);
  co_return co_await start_server(app, state, folder, prompt);
}

}  // namespace

Task<Status> restart_server(App& app, ServerState& state, std::string folder, KeyringPrompt prompt) {
  auto running = co_await is_server_running_async(app, state, folder);
  if (!running) co_return std::move(running).take_error();
  if (!*running) co_return err("Server is not running");
  {
    auto restarting = state.restarting.lock();
    if (restarting.poisoned()) co_return err(std::string(kPoisonedLock));
    restarting->insert(folder);
  }
  Status result = co_await stop_and_start(app, state, folder, prompt);
  if (result) log_server_event(folder, "restarted");
  else log_server_event(folder, "could not be restarted: " + result.error());
  {
    auto restarting = state.restarting.lock();
    if (!restarting.poisoned()) restarting->erase(folder);
  }
  co_return result;
}

bool scheduled_restart_due(std::optional<uint64_t> last_restart_unix, uint64_t interval_hours, uint64_t now) {
  if (!last_restart_unix) return true;
  const uint64_t elapsed = now > *last_restart_unix ? now - *last_restart_unix : 0;
  // Saturating: an absurd interval never wraps around to "due".
  const uint64_t interval = interval_hours > UINT64_MAX / 3600 ? UINT64_MAX : interval_hours * 3600;
  return elapsed >= interval;
}

Task<void> scheduled_restart_loop(App& app) {
  // File work runs on the blocking pool, never on the runtime's workers.
  auto known = co_await known_servers_async(app);
  if (!known) co_return;
  for (const std::string& folder : *known) {
    auto load = [folder] { return load_server_config(folder); };
    const ServerConfig config = co_await app.runtime().run_blocking(std::move(load));
    if (!config.restart_enabled) continue;
    const uint64_t now = unix_now();
    if (!scheduled_restart_due(config.last_restart_unix, config.restart_interval_hours, now)) continue;
    auto running = co_await is_server_running_async(app, app.state(), folder);
    if (!running || !*running) continue;
    Status restarted = co_await restart_server(app, app.state(), folder);
    if (!restarted) continue;  // still due at the next tick
    auto record = [folder, now] {
      (void)update_server_config(folder, [now](ServerConfig& c) { c.last_restart_unix = now; });
    };
    co_await app.runtime().run_blocking(std::move(record));
  }
}

}  // namespace kw
