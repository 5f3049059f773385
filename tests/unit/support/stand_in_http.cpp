/*
 * Runs a small HTTP/1.1 server on a loopback port from one background thread, where an accept loop
 * starts a coroutine for each connection it takes. A session reads a request, records it, picks
 * the reply from the routes and writes it out, over and over while the connection is kept alive.
 * The test's threads add routes and read the record while the server runs, so both lists are
 * guarded by one mutex. A route has to be added before the request that needs it arrives, or that
 * request gets a 404.
 */
#include "unit/support/stand_in_http.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace kw::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
// Makes an operation hand back its error code as a value in place of throwing, so a peer that
// leaves ends a session through a plain test of `ec`.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

// The sizes are compared first because `std::equal` would otherwise read past the end of a shorter
// `b`. The casts matter too: `tolower` is undefined for a negative `char`.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool path_matches(std::string_view pattern, std::string_view path) {
  if (!pattern.empty() && pattern.back() == '*') return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

bool has_header(const StandInReply& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

}  // namespace

// Without a '?', `find` gives `npos` and `substr` keeps the whole target.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

size_t RecordedRequest::header_count(std::string_view name) const {
  return std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

StandInReply StandInReply::json(std::string body, int status) {
  StandInReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

struct StandInHttp::Impl {
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };

  // Declared before the acceptor, which refers to it, so that it is destroyed after it.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  uint64_t connections = 0;  // only touched on the server's thread
  // Guards `routes` and `recorded`.
  mutable std::mutex mu;
  mutable std::condition_variable arrived;
  std::vector<Route> routes;
  std::vector<RecordedRequest> recorded;
  std::thread thread;

  void record(const RecordedRequest& r) {
    {
      std::lock_guard lock(mu);
      recorded.push_back(r);
    }
    arrived.notify_all();
  }

  size_t count() const {
    std::lock_guard lock(mu);
    return recorded.size();
  }

  // The handler is copied under the lock but called after it is released, so a handler may itself
  // call `route()` or `requests()` without deadlocking. The search runs from the back to let the
  // newest route win.
  StandInReply answer(const RecordedRequest& r) {
    Handler h;
    {
      std::lock_guard lock(mu);
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if ((it->method.empty() || it->method == r.method) && path_matches(it->path, r.path())) {
          h = it->handler;
          break;
        }
      }
    }
    if (!h) return StandInReply{.status = 404, .body = "no route for " + r.method + " " + r.target};
    try {
      return h(r);
    } catch (const std::exception& e) {
      return StandInReply{.status = 500, .body = std::string("stand-in handler threw: ") + e.what()};
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor.async_accept(use_tuple);
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) continue;
      boost::system::error_code ignored;
      sock.set_option(tcp::no_delay(true), ignored);
      // Spawned rather than awaited, so that accepting goes on while this session waits; sessions
      // take turns on the one thread at their `co_await`s.
      asio::co_spawn(io, session(std::move(sock), ++connections), asio::detached);
    }
  }

  // A timer suspends only the calling coroutine; a blocking sleep would hold up every connection,
  // as they share the thread.
  static asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(use_tuple);
  }

  // Stays silent until the peer closes the connection.
  static asio::awaitable<void> wait_closed(tcp::socket& sock) {
    char scratch[4096];
    for (;;) {
      auto [ec, n] = co_await sock.async_read_some(asio::buffer(scratch), use_tuple);
      if (ec) co_return;
    }
  }

  static asio::awaitable<bool> write(tcp::socket& sock, std::string_view data) {
    auto [ec, n] = co_await asio::async_write(sock, asio::buffer(data), use_tuple);
    co_return !ec;
  }

  asio::awaitable<void> session(tcp::socket sock, uint64_t connection) {
    // Kept across requests: a read may already have taken in the start of the next one. The
    // parser, in contrast, serves a single message and is made anew each time.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(std::uint64_t(1) << 30);
      // The header is read apart from the body because a client that sent "Expect: 100-continue"
      // may hold its body back until it is told to go on.
      auto [hec, hn] = co_await http::async_read_header(sock, buffer, parser, use_tuple);
      if (hec) co_return;
      // A client that waits for leave to send its body gets it, as from a real server.
      if (auto expect = parser.get().find(http::field::expect);
          expect != parser.get().end() && boost::beast::iequals(expect->value(), "100-continue")) {
        if (!co_await write(sock, "HTTP/1.1 100 Continue\r\n\r\n")) co_return;
      }
      auto [ec, n] = co_await http::async_read(sock, buffer, parser, use_tuple);
      if (ec) co_return;
      const auto& req = parser.get();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      rec.body = req.body();
      rec.connection = connection;
      const bool keep_alive = req.keep_alive();
      const bool head = req.method() == http::verb::head;
      // Recorded before the reply is chosen, so a request counts towards its own `after_requests`:
      // with 3, the first two wait and the third goes straight through.
      record(rec);

      StandInReply reply = answer(rec);
      if (reply.never_answer) co_return co_await wait_closed(sock);
      if (reply.delay.count() > 0) co_await sleep(reply.delay);
      if (reply.after_requests > 0) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        size_t arrived_so_far = 0;
        while ((arrived_so_far = count()) < reply.after_requests && std::chrono::steady_clock::now() < give_up)
          co_await sleep(std::chrono::milliseconds(5));
        if (arrived_so_far < reply.after_requests)
          reply = StandInReply{.status = 503,
                               .body = "only " + std::to_string(arrived_so_far) + " of " +
                                       std::to_string(reply.after_requests) + " requests arrived"};
      }
      if (reply.raw) {
        co_await write(sock, *reply.raw);
        boost::system::error_code ignored;
        // Closes only the sending side, then reads until the peer leaves: closing fully with
        // unread input could reset the connection and lose the bytes just sent.
        sock.shutdown(tcp::socket::shutdown_send, ignored);
        co_return co_await wait_closed(sock);
      }

      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                        std::string(http::obsolete_reason(http::int_to_status(unsigned(reply.status)))) + "\r\n";
      for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
      if (reply.endless && !has_header(reply, "Content-Length")) reply.chunked = true;
      if (reply.chunked) {
        if (!has_header(reply, "Transfer-Encoding")) out += "Transfer-Encoding: chunked\r\n";
      } else if (!has_header(reply, "Content-Length")) {
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      }
      if (!keep_alive) out += "Connection: close\r\n";
      out += "\r\n";
      if (!co_await write(sock, out)) co_return;

      if (!head) {
        // For a 10-byte body with `stall_after` 4 and `chunk_size` 3, the limit is 4 and the
        // pieces are 3 bytes and 1 byte.
        const size_t limit = std::min(reply.stall_after.value_or(reply.body.size()), reply.body.size());
        const size_t piece = reply.chunk_size ? reply.chunk_size : std::max<size_t>(limit, 1);
        // Lives outside the loop, so an endless body also pauses between the end of one round and
        // the start of the next.
        bool first = true;
        do {
          for (size_t off = 0; off < limit; off += piece) {
            if (!first && reply.chunk_interval.count() > 0) co_await sleep(reply.chunk_interval);
            first = false;
            std::string_view part = std::string_view(reply.body).substr(off, std::min(piece, limit - off));
            std::string framed;
            if (reply.chunked) {
              char size_line[32];
              // The chunk size is in hexadecimal: 26 bytes give "1a".
              std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
              framed = size_line + std::string(part) + "\r\n";
              part = framed;
            }
            if (!co_await write(sock, part)) co_return;
          }
        } while (reply.endless && limit > 0);
        // Comes before the closing zero-length chunk, so a stalled chunked body is never marked as
        // complete.
        if (reply.stall_after) co_return co_await wait_closed(sock);
        if (reply.chunked && !co_await write(sock, "0\r\n\r\n")) co_return;
      }
      if (!keep_alive) {
        boost::system::error_code ignored;
        sock.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
    }
  }
};

StandInHttp::StandInHttp() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system choose a free one, read back below. Listening begins before the
  // constructor returns, so a client can connect at once.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, since `run()` returns as soon as it has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

StandInHttp::~StandInHttp() {
  // Stopping makes `run()` return without waiting for open sessions. The join must come before
  // `impl_` goes, as the thread uses it.
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t StandInHttp::port() const { return impl_->port; }

std::string StandInHttp::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(target);
}

void StandInHttp::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void StandInHttp::route(std::string method, std::string path, StandInReply reply) {
  // Returns a fresh copy per request, which the session is free to alter.
  route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

std::vector<RecordedRequest> StandInHttp::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

size_t StandInHttp::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded.size();
}

bool StandInHttp::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // The condition is tested before waiting, so requests that came earlier count; the lock is
  // released during the wait, letting `record` add more.
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

}  // namespace kw::test
