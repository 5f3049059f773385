#pragma once
// The test host's event stream: the events the core emits that the page listens to, sent to the
// page as server-sent events ("data: {"event":…,"payload":…}") on one socket, each as soon as it is
// queued, and a keep-alive comment when the stream has been quiet for a while.
//
// As in the window, an event the page does not listen to is not sent: the core announces every
// console line of a running server, which the page never listens to, and a flood of such lines
// would otherwise cost the page's thread a message event for each.
//
// Events are queued from any thread; the stream, its wake-ups and its keep-alive timer all run on
// one strand. The queue is looked at and the timer armed in one step of that strand, so a wake-up
// posted in between runs after the wait has begun and ends it: no event waits for the keep-alive.
#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/events.h"
#include "records/json.h"

namespace kw::test_host {

// The events the page listens to (`plugin:event|listen` / `unlisten`), counted by name, as the
// window counts them. Asked from any thread.
class EventInterest {
 public:
  void listen(const std::string& event) {
    std::lock_guard lock(mu_);
    ++counts_[event];
  }
  void unlisten(const std::string& event) {
    std::lock_guard lock(mu_);
    auto it = counts_.find(event);
    if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
  }
  bool wants(const std::string& event) const {
    std::lock_guard lock(mu_);
    return counts_.count(event) != 0;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, int> counts_;
};

// Serves the stream on `sock` until the page closes it (or a write fails), then drops its listener.
// Sends only the events `interest` wants at the moment they are emitted. Runs on a strand of its
// own, whatever executor awaits it.
inline boost::asio::awaitable<void> serve_event_stream(EventBus& events, const EventInterest& interest,
                                                       boost::asio::ip::tcp::socket sock,
                                                       std::chrono::steady_clock::duration keep_alive) {
  namespace asio = boost::asio;

  struct Queue {
    std::mutex mu;
    std::deque<std::string> items;
    bool closed = false;
    bool peer_gone = false;  // the page closed the stream
  };

  struct Stream {
    static asio::awaitable<void> run(EventBus& events, const EventInterest& interest, asio::ip::tcp::socket sock,
                                     std::chrono::steady_clock::duration keep_alive) {
      const auto strand = co_await asio::this_coro::executor;  // the strand it was spawned on
      auto q = std::make_shared<Queue>();
      auto wake = std::make_shared<asio::steady_timer>(strand);
      // Any thread: queue the event, then wake the stream on its strand.
      const uint64_t listener =
          events.add_listener([q, wake, strand, &interest](const std::string& event, const nlohmann::json& payload) {
            if (!interest.wants(event)) return;
            {
              std::lock_guard lock(q->mu);
              if (q->closed) return;
              nlohmann::json msg = {{"event", event}, {"payload", payload}};
              q->items.push_back("data: " + json::write_compact(msg) + "\n\n");
            }
            asio::post(strand, [wake] { wake->cancel(); });
          });
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: "
          "keep-alive\r\n\r\n: ready\n\n";
      // The page sends nothing on the stream: a read ends only when it closes, and the stream with it.
      auto scratch = std::make_shared<std::array<char, 256>>();
      try {
        co_await asio::async_write(sock, asio::buffer(head), asio::use_awaitable);
        sock.async_read_some(asio::buffer(*scratch),
                             asio::bind_executor(strand, [q, wake, scratch](boost::system::error_code ec, size_t) {
                               if (!ec) return;  // bytes from the page: not expected, and no sign of its end
                               {
                                 std::lock_guard lock(q->mu);
                                 q->peer_gone = true;
                               }
                               wake->cancel();
                             }));
        for (;;) {
          std::deque<std::string> batch;
          {
            std::lock_guard lock(q->mu);
            if (q->peer_gone) break;
            batch.swap(q->items);
          }
          if (batch.empty()) {
            // No suspension between the look at the queue and the start of the wait: a wake-up
            // for an event queued since then runs on the strand after it and cancels it.
            wake->expires_after(keep_alive);
            boost::system::error_code ec;
            co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!ec)
              co_await asio::async_write(sock, asio::buffer(std::string(": keep-alive\n\n")), asio::use_awaitable);
            continue;
          }
          for (auto& s : batch) co_await asio::async_write(sock, asio::buffer(s), asio::use_awaitable);
        }
      } catch (const std::exception&) {
      }
      // The page has gone: its listener goes too.
      events.remove_listener(listener);
      std::lock_guard lock(q->mu);
      q->closed = true;
    }
  };

  auto strand = asio::make_strand(sock.get_executor());
  co_await asio::co_spawn(strand, Stream::run(events, interest, std::move(sock), keep_alive), asio::use_awaitable);
}

}  // namespace kw::test_host
