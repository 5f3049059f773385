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
#include <mutex>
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
// What a thread outside every Runtime (the HTTP client's own loop) holds to resume a waiting
// coroutine. The context it resumes on may stop first: then the wait is abandoned, once, on the
// stopping thread: its `cancel` runs (it must see to it that nothing the waiting coroutine lent to
// the outside work is used any more) and the handler is dropped, so that the coroutine's frame
// goes with the rest of the context's pending work.
class OutsideWaitBase {
 public:
  virtual ~OutsideWaitBase() = default;
  void abandon();

 protected:
  explicit OutsideWaitBase(asio::execution_context& ctx) : ctx_(&ctx) {}
  void track(std::shared_ptr<OutsideWaitBase> self);
  void untrack();  // under mu_, while open_: the context is there
  virtual void drop_handler() = 0;

  std::mutex mu_;
  bool open_ = true;
  std::function<void()> cancel_;
  asio::execution_context* ctx_;
};

// Abandons every wait still open on this context; a Runtime does this when it stops.
void abandon_outside_waits(asio::execution_context& ctx);
}  // namespace runtime_detail

// A completion handler handed to a thread that belongs to no Runtime. `complete(args...)` may be
// called from any thread, once: it resumes the handler on its own executor, or does nothing when
// that executor's context has stopped meanwhile. Made inside the operation's initiation (on the
// runtime, which cannot stop while it runs).
template <class Handler>
class OutsideWait final : public runtime_detail::OutsideWaitBase {
 public:
  static std::shared_ptr<OutsideWait> make(Handler handler) {
    auto& ctx = asio::query(asio::get_associated_executor(handler), asio::execution::context);
    std::shared_ptr<OutsideWait> w(new OutsideWait(ctx, std::move(handler)));
    w->track(w);
    return w;
  }

  // What stopping the context first does to the outside work before the handler is dropped; runs
  // on the stopping thread and must return only once that work has let go of what it borrowed.
  // Ignored once the wait is completed (which may already have happened on another thread).
  void on_abandon(std::function<void()> cancel) {
    std::lock_guard lock(mu_);
    if (open_) cancel_ = std::move(cancel);
  }

  template <class... Args>
  void complete(Args&&... args) {
    // The post happens under the lock, so that a context stopping meanwhile waits for it: the
    // io_context is woken only after its own queue lock is released.
    std::lock_guard lock(mu_);
    if (!open_) return;
    open_ = false;
    auto ex = asio::get_associated_executor(*handler_);
    asio::post(
        ex, [h = std::move(*handler_), ... a = std::forward<Args>(args)]() mutable { std::move(h)(std::move(a)...); });
    handler_.reset();
    cancel_ = nullptr;
    untrack();
  }

 private:
  OutsideWait(asio::execution_context& ctx, Handler h) : OutsideWaitBase(ctx), handler_(std::move(h)) {}

  void drop_handler() override {
    std::optional<Handler> h;
    {
      std::lock_guard lock(mu_);
      if (handler_) h.emplace(std::move(*handler_));
      handler_.reset();
    }
  }

  std::optional<Handler> handler_;
};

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
