/*
 * Passes a lock between coroutines by storing their completion handlers in a queue. lock() takes a
 * free lock at once, or suspends with its handler in waiters_ until unlock() posts it. m_ guards
 * held_ and waiters_ and is never held across a suspension. The object must be owned by a
 * shared_ptr, since guards come from shared_from_this().
 */
#include "lib/async_lock.h"

#include <boost/asio/any_completion_handler.hpp>

namespace kw {

struct AsyncLock::Waiter {
  asio::any_io_executor executor;
  asio::any_completion_handler<void()> handler;
};

AsyncLock::AsyncLock() = default;
AsyncLock::~AsyncLock() = default;

AsyncLock::Guard& AsyncLock::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    release();
    lock_ = std::move(o.lock_);
  }
  return *this;
}

void AsyncLock::Guard::release() {
  // Moving lock_ out first makes a second release() a no-op and keeps the lock alive until
  // unlock() returns.
  if (auto l = std::move(lock_)) l->unlock();
}

bool AsyncLock::try_lock(Guard& out) {
  std::lock_guard l(m_);
  if (held_) return false;
  held_ = true;
  out = Guard(shared_from_this());
  return true;
}

Task<AsyncLock::Guard> AsyncLock::lock() {
  Guard g;
  if (try_lock(g)) co_return g;
  auto ex = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, ex](auto handler) {
        auto w = std::make_unique<Waiter>(Waiter{ex, std::move(handler)});
        std::unique_lock l(m_);
        // Tested again under m_: a waiter queued after the last unlock() would have nobody to wake
        // it.
        if (held_) {
          waiters_.push_back(std::move(w));
          return;
        }
        // Freed in the meantime (nobody waits while it is free).
        held_ = true;
        l.unlock();
        asio::post(w->executor, std::move(w->handler));
      },
      asio::use_awaitable);
  // held_ is already set on this coroutine's behalf, so the guard only takes over the duty to
  // unlock.
  co_return Guard(shared_from_this());
}

void AsyncLock::unlock() {
  std::unique_lock l(m_);
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  // Handed straight to the longest waiter, resumed on its own executor.
  std::unique_ptr<Waiter> w = std::move(waiters_.front());
  waiters_.pop_front();
  l.unlock();
  asio::post(w->executor, std::move(w->handler));
}

}  // namespace kw
