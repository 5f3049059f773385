// The runtime: blocking work handed off and awaited, and the fixed-schedule loop.
#include "lib/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace kw {
namespace {

// A result with no default constructor (as Result<T> is).
struct NoDefault {
  explicit NoDefault(std::string t) : text(std::move(t)) {}
  std::string text;
};

TEST(Runtime, RunBlockingCarriesValuesAndExceptions) {
  Runtime rt(2, 2);
  std::promise<std::string> done;
  rt.spawn([&]() -> Task<void> {
    std::string small = "short", big(1000, 'x');
    auto a = co_await rt.run_blocking([small] { return small + "!"; });
    auto b = co_await rt.run_blocking([big] { return big.size(); });
    co_await rt.run_blocking([] {});
    NoDefault c = co_await rt.run_blocking([] { return NoDefault("any"); });
    std::string caught;
    try {
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("boom"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
    try {
      co_await rt.run_blocking([]() -> NoDefault { throw std::runtime_error("bang"); });
    } catch (const std::exception& e) {
      caught += std::string(" ") + e.what();
    }
    done.set_value(a + " " + std::to_string(b) + " " + c.text + " " + caught);
  });
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), "short! 1000 any boom bang");
}

TEST(Runtime, RunEveryTicksAtOnceThenCatchesUp) {
  using Clock = std::chrono::steady_clock;
  constexpr auto period = std::chrono::milliseconds(100);
  Runtime rt(2, 1);
  std::mutex m;
  std::condition_variable cv;
  std::vector<Clock::time_point> starts;
  bool release = false;
  const auto t0 = Clock::now();
  rt.spawn(run_every(period, [&]() -> Task<void> {
    std::unique_lock lock(m);
    starts.push_back(Clock::now());
    cv.notify_all();
    // The first pass runs long, until the test lets it go: ticks fall due meanwhile.
    if (starts.size() == 1) cv.wait(lock, [&] { return release; });
    co_return;
  }));
  std::unique_lock lock(m);
  // The first pass comes at once, without waiting a period.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !starts.empty(); }));
  lock.unlock();
  std::this_thread::sleep_for(10 * period);
  lock.lock();
  const auto released = Clock::now();
  release = true;
  cv.notify_all();
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return starts.size() >= 12; }));
  // No pass comes before its tick on the fixed schedule from the start...
  for (std::size_t k = 0; k < starts.size(); ++k) EXPECT_GE(starts[k], t0 + k * period) << "pass " << k;
  // ...and the ten ticks that fell due during the long pass fire back to back, not a period apart:
  // pass 11 is due just after the release; a schedule counted from the end of each pass would hold
  // it until a whole second later.
  EXPECT_LT(starts[11], released + 10 * period) << "overdue ticks waited a period each";
  lock.unlock();
  rt.stop();
}

}  // namespace
}  // namespace kw
