// The test host's event stream: events queued from several threads at once each reach the page as
// soon as they are queued, none held back until the stream's keep-alive; events the page does not
// listen to never reach it.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <latch>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/event_stream.h"
#include "lib/events.h"

namespace kw {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The page's end of the stream, read block by block (blocks end with a blank line).
class Page {
 public:
  explicit Page(const tcp::endpoint& at) : sock_(io_) { sock_.connect(at); }
  std::string next() {
    const size_t n = asio::read_until(sock_, asio::dynamic_buffer(buf_), "\n\n");
    std::string block = buf_.substr(0, n - 2);
    buf_.erase(0, n);
    return block;
  }
  void close() { sock_.close(); }

 private:
  asio::io_context io_;
  tcp::socket sock_;
  std::string buf_;
};

// Round after round, several threads emit at the same moment while the stream goes idle, wakes
// and goes idle again; every listened event of a round must come before the next round begins,
// and none of those the page does not listen to.
void expect_each_event_promptly(EventBus& events, Page& page) {
  ASSERT_EQ(page.next(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Connection: keep-alive\r\n\r\n: ready");
  ASSERT_EQ(events.listener_count(), 1u);
  constexpr int kRounds = 300, kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::latch start(kThreads);
    std::vector<std::thread> emitters;
    for (int t = 0; t < kThreads; ++t)
      emitters.emplace_back([&, t] {
        start.arrive_and_wait();
        events.emit("server-output", {{"line", "not listened to"}});
        events.emit("test-event", {{"round", round}, {"thread", t}});
      });
    for (auto& e : emitters) e.join();
    std::vector<bool> seen(kThreads, false);
    for (int got = 0; got < kThreads; ++got) {
      const std::string block = page.next();
      ASSERT_NE(block, ": keep-alive") << "round " << round << ": " << kThreads - got
                                       << " event(s) held until the keep-alive";
      ASSERT_TRUE(block.starts_with("data: ")) << block;
      const auto msg = nlohmann::json::parse(block.substr(6));
      ASSERT_EQ(msg["event"], "test-event") << block;
      ASSERT_EQ(msg["payload"]["round"], round) << block;
      const int t = msg["payload"]["thread"].get<int>();
      ASSERT_FALSE(seen.at(t)) << "twice: " << block;
      seen.at(t) = true;
    }
  }
}

TEST(TestHostEvents, EveryListenedEventArrivesBeforeTheKeepAlive) {
  EventBus events;
  test_host::EventInterest interest;
  interest.listen("test-event");
  interest.listen("server-output");
  interest.unlisten("server-output");
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // A keep-alive long past the time the events take: an event that waits for it arrives after it.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        tcp::socket sock = co_await acceptor.async_accept(asio::use_awaitable);
        co_await test_host::serve_event_stream(events, interest, std::move(sock), std::chrono::seconds(30));
      },
      asio::detached);
  std::vector<std::thread> pool;  // as the test host runs its streams: on several threads
  for (int i = 0; i < 4; ++i) pool.emplace_back([&] { io.run(); });

  Page page(acceptor.local_endpoint());
  expect_each_event_promptly(events, page);

  // The page goes: so does the stream, and its listener.
  page.close();
  work.reset();
  for (auto& t : pool) t.join();
  EXPECT_EQ(events.listener_count(), 0u);
}

}  // namespace
}  // namespace kw
