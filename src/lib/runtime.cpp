/*
 * Runs coroutines on threads sharing one io_context, keeps a second pool for blocking jobs, and
 * shuts both down in a fixed order. Waits that outside threads are to complete sit in a registry
 * owned by the context: track() enters one, completing it takes it out, and stopping abandons the
 * rest.
 */
#include "lib/runtime.h"

#include <algorithm>
#include <unordered_map>

#include "lib/log.h"

namespace kw {

Runtime::Runtime(unsigned workers, unsigned blocking)
    : guard_(asio::make_work_guard(io_)),
      blocking_(blocking ? blocking : std::max(4u, std::thread::hardware_concurrency())) {
  // hardware_concurrency() may answer 0, so the default is held between 2 and 8: 0 gives 2, 16
  // gives 8.
  if (!workers) workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

// Must not run on a worker, which would then join itself. A second call finds no threads left.
void Runtime::stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  blocking_.stop();
  blocking_.join();
  // Nothing of ours runs now; work outside (HTTP transfers) that would resume a coroutine here is
  // let go of, and those coroutines go with the io_context's other pending work.
  runtime_detail::abandon_outside_waits(io_);
}

namespace runtime_detail {
namespace {
// The waits of one execution context that outside threads have yet to complete.
class OutsideWaits : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit OutsideWaits(asio::execution_context& ctx) : service(ctx) {}

  void add(std::shared_ptr<OutsideWaitBase> w) {
    std::lock_guard lock(mu_);
    waits_.emplace(w.get(), std::move(w));
  }
  void remove(OutsideWaitBase* w) {
    std::lock_guard lock(mu_);
    waits_.erase(w);
  }
  void abandon_all() {
    std::unordered_map<OutsideWaitBase*, std::shared_ptr<OutsideWaitBase>> waits;
    {
      std::lock_guard lock(mu_);
      // Abandoning takes a wait's own lock, and complete() holds that lock while it calls
      // remove(). Doing it under this one would take the two in opposite orders and could
      // deadlock.
      waits.swap(waits_);
    }
    for (auto& [raw, w] : waits) w->abandon();
  }

 private:
  void shutdown() override { abandon_all(); }

  std::mutex mu_;
  std::unordered_map<OutsideWaitBase*, std::shared_ptr<OutsideWaitBase>> waits_;
};
}  // namespace

void OutsideWaitBase::track(std::shared_ptr<OutsideWaitBase> self) {
  asio::use_service<OutsideWaits>(*ctx_).add(std::move(self));
}

void OutsideWaitBase::untrack() { asio::use_service<OutsideWaits>(*ctx_).remove(this); }

void OutsideWaitBase::abandon() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    if (!open_) return;
    open_ = false;
    cancel.swap(cancel_);
  }
  // Called unlocked, since outside work it waits for may be inside complete(), which needs the
  // lock.
  if (cancel) cancel();
  drop_handler();
}

void abandon_outside_waits(asio::execution_context& ctx) {
  if (asio::has_service<OutsideWaits>(ctx)) asio::use_service<OutsideWaits>(ctx).abandon_all();
}
}  // namespace runtime_detail

namespace {
void log_task_failure(std::exception_ptr error) {
  if (error) log_exception("background task", error);
}
}  // namespace

void Runtime::spawn(Task<void> task) { asio::co_spawn(io_, std::move(task), &log_task_failure); }

void Runtime::spawn(std::function<Task<void>()> make) {
  // The lambda keeps `make` alive as long as the coroutine, which may still use its captures.
  asio::co_spawn(
      io_, [make = std::move(make)]() -> Task<void> { co_await make(); }, &log_task_failure);
}

Task<void> run_every(std::chrono::steady_clock::duration period, std::function<Task<void>()> pass, std::string name) {
  auto exec = co_await asio::this_coro::executor;
  asio::steady_timer timer(exec);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    try {
      co_await pass();
    } catch (...) {
      log_exception(name, std::current_exception());
    }
    // Counted from the last due time, not from now: with a 10 s period and a first pass of 25 s,
    // the ticks due at 10 and 20 run late and, if short, the one at 30 is on time.
    next += period;
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace kw
