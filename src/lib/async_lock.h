#pragma once
// AsyncLock: mutual exclusion for coroutines.
#include <deque>
#include <memory>
#include <mutex>

#include "lib/runtime.h"

namespace kw {

// A mutual-exclusion lock that holds no data, is awaited without blocking a thread, and is handed
// to its waiters in the order in which they asked.
class AsyncLock : public std::enable_shared_from_this<AsyncLock> {
 public:
  AsyncLock();
  ~AsyncLock();

  // Releases the lock when destroyed (or on release()).
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<AsyncLock> lock) : lock_(std::move(lock)) {}
    Guard(Guard&& o) noexcept = default;
    Guard& operator=(Guard&& o) noexcept;
    ~Guard() { release(); }
    void release();

   private:
    std::shared_ptr<AsyncLock> lock_;
  };

  // Resumes the caller, on its own executor, once the lock is its.
  Task<Guard> lock();
  // Takes the lock only when it is free and nobody waits.
  bool try_lock(Guard& out);

 private:
  struct Waiter;
  void unlock();
  std::mutex m_;
  bool held_ = false;  // stays set while the lock passes straight from one holder to the next
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace kw
