#pragma once
// Runs a Task<T> to completion on a runtime from a test thread and hands back its value
// (nothing for Task<void>). A task that does not finish within the limit aborts the test binary,
// so a hang shows up as a failure rather than a stuck run.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "lib/runtime.h"

namespace kw::test {

namespace detail {
template <class T>
Task<void> deliver(Task<T> task, std::shared_ptr<std::promise<T>> done) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    done->set_value();
  } else {
    done->set_value(co_await std::move(task));
  }
}
}  // namespace detail

template <class T>
T run_task(const asio::any_io_executor& ex, Task<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto done = std::make_shared<std::promise<T>>();
  auto f = done->get_future();
  asio::co_spawn(ex, detail::deliver(std::move(task), done), [done](std::exception_ptr e) {
    if (e) done->set_exception(e);  // a throwing task fails the test here instead of timing out
  });
  if (f.wait_for(limit) != std::future_status::ready) std::abort();
  return f.get();
}

// The same on the runtime of an App (anything with runtime().executor()).
template <class Owner, class T>
requires requires(Owner& o) { o.runtime().executor(); }
T run_task(Owner& owner, Task<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  return run_task(owner.runtime().executor(), std::move(task), limit);
}

}  // namespace kw::test
