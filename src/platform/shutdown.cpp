#include "platform/shutdown.h"

#include <pthread.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "lib/app.h"
#include "lib/log.h"

namespace kw {

const std::vector<int>& exit_signals() {
  static const std::vector<int> signals = [] {
    std::vector<int> s = {SIGINT, SIGTERM};
    struct sigaction hup {};
    if (::sigaction(SIGHUP, nullptr, &hup) != 0 || hup.sa_handler != SIG_IGN) s.push_back(SIGHUP);
    return s;
  }();
  return signals;
}

void take_exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : exit_signals()) {
    std::signal(sig, SIG_DFL);
    sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

Task<void> shutdown_on_signal(App& app, std::function<Task<void>()> before_exit,
                              std::chrono::steady_clock::duration limit, std::function<void()> cut_off) {
  auto exec = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  asio::signal_set signals(exec);
  for (int sig : exit_signals())
    if (!ec) signals.add(sig, ec);
  if (ec) co_return;
  co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;  // the wait was cancelled or failed: that is no interrupt
  co_await exit_after(app, std::move(before_exit), limit, std::move(cut_off));
}

Task<void> exit_after(App& app, std::function<Task<void>()> before_exit, std::chrono::steady_clock::duration limit,
                      std::function<void()> cut_off) {
  // The work races the time limit; whichever ends first lets the program exit. The timer, its
  // wait and its cancellation live on one strand, so work that ends before the wait has begun is
  // not missed.
  auto strand = asio::make_strand(app.runtime().executor());
  struct Race {
    explicit Race(asio::strand<asio::any_io_executor> s, std::chrono::steady_clock::duration d) : timer(s, d) {}
    asio::steady_timer timer;
    bool stopped = false;
  };
  auto race = std::make_shared<Race>(strand, limit);
  auto work = std::make_shared<std::function<Task<void>()>>(std::move(before_exit));
  asio::co_spawn(
      app.runtime().executor(), [work]() -> Task<void> { co_await (*work)(); },
      [race, strand](std::exception_ptr) {
        asio::post(strand, [race] {
          race->stopped = true;
          race->timer.cancel();
        });
      });
  const bool cut_off_by_limit = co_await asio::co_spawn(
      strand,
      [race]() -> Task<bool> {
        if (race->stopped) co_return false;
        boost::system::error_code wait_ec;
        co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, wait_ec));
        co_return !race->stopped;
      },
      asio::use_awaitable);
  // What the work left undone (a server still running) goes on without the program: say so.
  if (cut_off_by_limit)
    log_line("The tidy-up before exit did not end within " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) +
             " ms; exiting with it unfinished");
  if (cut_off_by_limit && cut_off) cut_off();
  app.request_exit(0);
}

void end_after(std::chrono::steady_clock::duration grace, int code, void (*end)(int)) {
  std::thread([grace, code, end] {
    std::this_thread::sleep_for(grace);
    end(code);
  }).detach();
}

}  // namespace kw
