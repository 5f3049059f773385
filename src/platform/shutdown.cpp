#include "platform/shutdown.h"

#include <csignal>
#include <memory>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "lib/app.h"
#include "server_process/status.h"
#include "server_process/console.h"
#include "server_process/stop.h"
#include "settings/known_servers.h"

namespace kw {

ServerStopHooks default_server_stop_hooks() {
  ServerStopHooks h;
  h.known_servers = [](App& app) { return get_known_servers(app); };
  h.is_running = [](App& app, const std::string& folder) { return is_server_running(app.state(), folder); };
  // A stop the core starts itself is marked like a remote stop, so the page does not report it
  // as a crash; the mark goes again when the stop could not be delivered.
  h.stop = [](App& app, std::string folder) -> Task<Status> {
    mark_remote_stop(app.state(), folder);
    Status st = co_await stop_server(app, app.state(), folder);
    if (!st.ok()) (void)consume_remote_stop(app.state(), folder);
    co_return st;
  };
  return h;
}

Task<void> stop_all_running_servers(App& app, const ServerStopHooks& hooks) {
  auto known = hooks.known_servers(app);
  if (!known) co_return;
  for (const auto& folder : *known) {
    auto running = hooks.is_running(app, folder);
    if (!running || !*running) continue;
    try {
      (void)co_await hooks.stop(app, folder);
    } catch (...) {
    }
  }
}

Task<void> shutdown_on_signal(App& app, ServerStopHooks hooks, std::chrono::steady_clock::duration limit) {
  auto exec = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  asio::signal_set signals(exec);
  signals.add(SIGINT, ec);
  if (!ec) signals.add(SIGTERM, ec);
  if (ec) co_return;
  co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;  // the wait was cancelled or failed: that is no interrupt

  // The stop races the time limit; whichever ends first lets the program exit. The timer, its
  // wait and its cancellation live on one strand, so a stop that ends before the wait has begun
  // is not missed.
  auto strand = asio::make_strand(app.runtime().executor());
  struct Race {
    explicit Race(asio::strand<asio::any_io_executor> s, std::chrono::steady_clock::duration d) : timer(s, d) {}
    asio::steady_timer timer;
    bool stopped = false;
  };
  auto race = std::make_shared<Race>(strand, limit);
  auto shared_hooks = std::make_shared<ServerStopHooks>(std::move(hooks));
  asio::co_spawn(
      app.runtime().executor(),
      [&app, shared_hooks]() -> Task<void> { co_await stop_all_running_servers(app, *shared_hooks); },
      [race, strand](std::exception_ptr) {
        asio::post(strand, [race] {
          race->stopped = true;
          race->timer.cancel();
        });
      });
  co_await asio::co_spawn(
      strand,
      [race]() -> Task<void> {
        if (race->stopped) co_return;
        boost::system::error_code wait_ec;
        co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, wait_ec));
      },
      asio::use_awaitable);
  app.request_exit(0);
}

Task<void> shutdown_on_ctrl_c(App& app) {
  co_await shutdown_on_signal(app, default_server_stop_hooks(), std::chrono::seconds(8));
}

}  // namespace kw
