#include "lib/runtime.h"

#include <algorithm>

#include "lib/log.h"

namespace kw {

Runtime::Runtime(unsigned workers, unsigned blocking)
    : guard_(asio::make_work_guard(io_)),
      blocking_(blocking ? blocking : std::max(4u, std::thread::hardware_concurrency())) {
  if (!workers) workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  blocking_.stop();
  blocking_.join();
  while (runtime_detail::outside_posts().load(std::memory_order_acquire) > 0) std::this_thread::yield();
}

std::atomic<int>& runtime_detail::outside_posts() {
  static std::atomic<int> n{0};
  return n;
}

namespace {
void log_task_failure(std::exception_ptr error) {
  if (error) log_exception("background task", error);
}
}  // namespace

void Runtime::spawn(Task<void> task) { asio::co_spawn(io_, std::move(task), &log_task_failure); }

void Runtime::spawn(std::function<Task<void>()> make) {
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
    next += period;
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace kw
