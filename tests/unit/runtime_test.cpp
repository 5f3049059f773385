// The runtime: blocking work handed off and awaited, and the fixed-schedule loop.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "lib/runtime.h"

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
  Runtime rt(2, 1);
  std::atomic<int> passes{0};
  rt.spawn(run_every(std::chrono::milliseconds(50), [&]() -> Task<void> {
    // The first pass runs long: the ticks that fell due meanwhile follow back to back.
    if (passes++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(180));
    co_return;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(passes.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(240));
  // 260 ms on a 50 ms schedule: passes at 0, 50, … 250 -> about six, not three.
  EXPECT_GE(passes.load(), 5);
  rt.stop();
}

}  // namespace
}  // namespace kw
