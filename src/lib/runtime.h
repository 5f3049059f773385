#pragma once
// The asynchronous runtime: a pool of worker threads running coroutines, and a separate pool for
// blocking work (files, external programs, the server list ping) so that workers never block.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace kw {

namespace asio = boost::asio;
template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Starts a task nobody waits for. An exception escaping it ends that task only, and is logged.
  void spawn(Task<void> task);
  void spawn(std::function<Task<void>()> make);

  // Runs fn on the blocking pool; nobody waits for it. fn must not throw.
  template <class F>
  void post_blocking(F fn) {
    asio::post(blocking_, std::move(fn));
  }

  // Runs fn on the blocking pool and resumes the awaiting coroutine with its result, of any movable
  // type (a Result<T> too); an exception fn throws is rethrown in the coroutine.
  template <class F>
  auto run_blocking(F fn) -> Task<std::invoke_result_t<F>>;

  // Stops the workers and joins them (at process end and in tests).
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

namespace runtime_detail {
std::atomic<int>& outside_posts();
}

// Posts `fn` to `ex` from a thread that belongs to no Runtime (the HTTP client's own loop). The
// io_context is woken only after its queue lock is released, so the handler may already have run
// and its Runtime be on its way out while the post is still returning: a Runtime being stopped
// waits for such posts to return before it goes.
template <class Executor, class F>
void post_from_outside(const Executor& ex, F&& fn) {
  auto& n = runtime_detail::outside_posts();
  n.fetch_add(1, std::memory_order_acq_rel);
  asio::post(ex, std::forward<F>(fn));
  n.fetch_sub(1, std::memory_order_acq_rel);
}

// Runs `pass` every `period` on a fixed schedule from the start: the first pass at once; ticks that
// fell due while a pass ran long fire back to back until the loop is on schedule again. The loop
// never ends; an exception thrown by a pass is logged and the next tick comes as usual.
// `name` is what the log calls the task.
Task<void> run_every(std::chrono::steady_clock::duration period, std::function<Task<void>()> pass,
                     std::string name = "periodic task");

namespace runtime_detail {
// The initiation of run_blocking, as a named type: GCC 12 miscompiles init-captures of a lambda
// written inside a co_await expression.
template <class F, class R>
struct BlockingOp {
  asio::thread_pool* pool;
  asio::any_io_executor exec;
  F fn;

  template <class Handler>
  void operator()(Handler handler) {
    asio::post(*pool, Job<Handler>{exec, std::move(fn), std::move(handler)});
  }

  template <class Handler>
  struct Job {
    asio::any_io_executor exec;
    F fn;
    Handler handler;
    void operator()() {
      std::exception_ptr ep;
      if constexpr (std::is_void_v<R>) {
        try {
          fn();
        } catch (...) {
          ep = std::current_exception();
        }
        asio::post(exec, Done<Handler>{std::move(handler), ep, 0});
      } else {
        std::optional<R> r;
        try {
          r.emplace(fn());
        } catch (...) {
          ep = std::current_exception();
        }
        asio::post(exec, Done<Handler>{std::move(handler), ep, std::move(r)});
      }
    }
  };

  template <class Handler>
  struct Done {
    Handler handler;
    std::exception_ptr ep;
    std::conditional_t<std::is_void_v<R>, int, std::optional<R>> value;
    void operator()() {
      if constexpr (std::is_void_v<R>) std::move(handler)(ep, 0);
      else std::move(handler)(ep, std::move(value));  // none when fn threw
    }
  };
};
}  // namespace runtime_detail

template <class F>
auto Runtime::run_blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  // The value travels as an optional, so that R need not be default-constructible (Result<T>).
  using Sig = void(std::exception_ptr, std::conditional_t<std::is_void_v<R>, int, std::optional<R>>);
  auto exec = co_await asio::this_coro::executor;
  runtime_detail::BlockingOp<F, R> op{&blocking_, exec, std::move(fn)};
  if constexpr (std::is_void_v<R>) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), Sig>(std::move(op), asio::use_awaitable);
  } else {
    std::optional<R> r =
        co_await asio::async_initiate<decltype(asio::use_awaitable), Sig>(std::move(op), asio::use_awaitable);
    co_return std::move(*r);
  }
}

}  // namespace kw
