#include "automation/local_api.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/app.h"
#include "lib/front_door.h"
#include "lib/hex.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "records/json.h"
#include "server_process/console.h"
#include "settings/credentials.h"

namespace kw {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

LocalApiReply json_reply(unsigned status, const json::Value& body) { return {status, json::write_compact(body)}; }
LocalApiReply error_reply(unsigned status, std::string_view message) {
  return json_reply(status, json::Value{{"error", std::string(message)}});
}

// Equal texts, compared in time that does not depend on where they first differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

constexpr std::string_view kBearer = "Bearer ";
constexpr size_t kKeyDigits = 64;

LocalApiReply no_key() {
  return error_reply(503, "No API key has been generated yet - open Settings in the app first.");
}
LocalApiReply unauthorized() { return error_reply(401, "Missing or invalid Authorization header."); }

// The key of one App, and its one read at a time.
struct LocalApiKey {
  std::mutex mu;
  std::optional<std::string> key;                   // read (or made) and present
  std::chrono::steady_clock::time_point read_at{};  // when `key` was read from the store or made
  LocalApiKeyAges ages;
  // Bumped by every key the page reads or makes: a read that began before it keeps nothing.
  uint64_t generation = 0;
  bool reading = false;
  // Told the outcome of the read under way: none, the key is in `key`; else the refusal.
  std::vector<std::function<void(std::optional<LocalApiReply>)>> waiting;
  std::thread reader;

  ~LocalApiKey() {
    std::unique_lock lock(mu);
    if (key) wipe_secret(*key);
    std::thread r = std::move(reader);
    lock.unlock();
    if (r.joinable()) r.join();
  }
};

// One read of the store, on the key's own thread: its outcome goes to every request that waited.
void read_key(App& app, LocalApiKey& k, uint64_t generation) {
  CredentialStore::ReadNow read = local_api_key_entry().get_now(app);
  std::optional<LocalApiReply> refusal;
  if (read.not_now) refusal = error_reply(503, read.result.error());
  else if (!read.result) refusal = error_reply(500, read.result.error());
  else if (!*read.result) refusal = no_key();
  std::vector<std::function<void(std::optional<LocalApiReply>)>> waiting;
  {
    std::lock_guard lock(k.mu);
    if (k.generation == generation) {
      if (read.result && *read.result) {
        if (k.key) wipe_secret(*k.key);
        k.key = std::move(**read.result);
      } else if (read.result) {
        // The key was removed from the store: it opens nothing any more.
        if (k.key) wipe_secret(*k.key);
        k.key.reset();
      } else if (k.key) {
        // The store can't be read now (a locked keyring, one that does not answer): the key read
        // before stays the one to check against, until the store says otherwise.
        refusal.reset();
      }
      if (k.key) k.read_at = std::chrono::steady_clock::now();
    } else {
      // A key the page made or read meanwhile is the one to check against.
      refusal.reset();
      if (!k.key) refusal = no_key();
    }
    k.reading = false;
    waiting.swap(k.waiting);
  }
  if (read.result && *read.result) wipe_secret(**read.result);
  for (auto& tell : waiting) tell(refusal);
}

// Starts a read of the store unless one is under way (k.mu held).
void start_read(App& app, LocalApiKey& k) {
  if (k.reading) return;
  k.reading = true;
  // The thread of the last read has told its requests and is ending.
  if (k.reader.joinable()) k.reader.join();
  k.reader = std::thread(read_key, std::ref(app), std::ref(k), k.generation);
}

// The verdict on `given` against a kept key that may still be used (k.mu held): none when there is
// no such key. Past the refresh age, the store is read again behind the answer.
std::optional<std::optional<LocalApiReply>> verdict_on_kept_key(App& app, LocalApiKey& k, std::string_view given) {
  if (!k.key) return std::nullopt;
  const auto age = std::chrono::steady_clock::now() - k.read_at;
  if (age >= k.ages.limit) return std::nullopt;
  if (age >= k.ages.refresh) start_read(app, k);
  if (same_secret(given, *k.key)) return std::optional<LocalApiReply>();
  return std::optional<LocalApiReply>(unauthorized());
}

// The stored key is in `k.key` once this is done (none), or the refusal. Asked only where no kept
// key may be used: the store is read, and every request that comes meanwhile waits for that read.
Task<std::optional<LocalApiReply>> await_key(App& app, LocalApiKey& k) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<LocalApiReply>)>(
      [&app, &k](auto handler) {
        auto wait = OutsideWait<decltype(handler)>::make(std::move(handler));
        std::lock_guard lock(k.mu);
        k.waiting.push_back([wait](std::optional<LocalApiReply> r) { wait->complete(std::move(r)); });
        start_read(app, k);
      },
      asio::use_awaitable);
}

// The commands the API reaches, and nothing else.
const FrontDoor& local_api_door() {
  static const FrontDoor door{
      "get_saved_server_folder", "is_server_running",  "get_server_info", "start_server", "stop_server",
      "restart_server",          "send_server_command"};
  return door;
}

// What the settings view is told: the port the API listens on, or why it could not.
struct LocalApiState {
  std::mutex mu;
  std::optional<std::string> failure;
  std::optional<uint16_t> port;
};

using Parser = http::request_parser<http::string_body>;

void limit(Parser& parser) { parser.body_limit(kLocalApiBodyLimit); }

bool host_allowed(std::string_view host, uint16_t port) {
  const std::string p = std::to_string(port);
  const std::string h = ascii_lower(host);
  return h == "127.0.0.1:" + p || h == "localhost:" + p;
}

// The checks on a request that was read whole, and its plain view.
LocalApiRead take_request(const http::request<http::string_body>& req, uint16_t port) {
  LocalApiRead out;
  if (req.find(http::field::origin) != req.end())
    out.refusal = error_reply(403, "Requests from web pages are not accepted.");
  else if (req.count(http::field::host) > 1) out.refusal = error_reply(400, "More than one Host header.");
  else if (!host_allowed(req[http::field::host], port)) out.refusal = error_reply(403, "Unexpected Host header.");
  if (out.refusal) return out;
  LocalApiRequest& r = out.request.emplace();
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  if (auto it = req.find(http::field::authorization); it != req.end()) r.authorization = std::string(it->value());
  r.body = req.body();
  return out;
}

LocalApiReply too_large() { return error_reply(413, "Request body too large."); }

// A command's answer as the API's: its error is a 400.
std::optional<LocalApiReply> failure_of(const CommandAnswer& a) {
  if (a.ok) return std::nullopt;
  return error_reply(400, a.payload);
}

}  // namespace

LocalApiRead read_local_api_request(std::string_view bytes, uint16_t port) {
  Parser parser;
  limit(parser);
  parser.eager(true);
  beast::error_code ec;
  size_t used = 0;
  while (used < bytes.size() && !parser.is_done()) {
    const size_t n = parser.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec == http::error::need_more) break;
    if (ec == http::error::body_limit) return {std::nullopt, too_large()};
    if (ec) return {};
    if (n == 0) break;
    used += n;
  }
  if (!parser.is_done()) {
    // Nothing of a header yet: no request (the parser takes no end of stream before its start).
    if (!parser.got_some()) return {};
    // The end of the bytes is the end of the stream: a body without a length ends there.
    parser.put_eof(ec);
    if (ec == http::error::body_limit) return {std::nullopt, too_large()};
    if (ec || !parser.is_done()) return {};
  }
  return take_request(parser.get(), port);
}

Result<std::string> read_local_api_command(std::string_view body) {
  if (!is_valid_utf8(body)) return err("Failed to read request body.");
  auto value = json::parse(body);
  if (!value) return err(R"(Body must be JSON: {"command": "..."})");
  if (!value->is_object() || !value->contains("command") || !(*value)["command"].is_string())
    return err(R"(Missing "command" field.)");
  return (*value)["command"].get<std::string>();
}

bool is_local_api_key_form(std::string_view key) {
  if (key.size() != kKeyDigits) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Task<std::optional<LocalApiReply>> check_local_api_key(App& app, const std::optional<std::string>& authorization) {
  if (!authorization || !authorization->starts_with(kBearer) ||
      !is_local_api_key_form(std::string_view(*authorization).substr(kBearer.size())))
    co_return unauthorized();
  const std::string_view given = std::string_view(*authorization).substr(kBearer.size());
  LocalApiKey& k = app.part<LocalApiKey>();
  {
    // A kept key answers at once, with no wait at all.
    std::optional<std::optional<LocalApiReply>> verdict;
    {
      std::lock_guard lock(k.mu);
      verdict = verdict_on_kept_key(app, k, given);
    }
    if (verdict) co_return std::move(*verdict);
  }
  if (auto refusal = co_await await_key(app, k)) co_return refusal;
  std::lock_guard lock(k.mu);
  // A key of another form (not one the program made) matches no request.
  if (!k.key || !same_secret(given, *k.key)) co_return unauthorized();
  co_return std::nullopt;
}

void keep_local_api_key(App& app, const std::optional<std::string>& key) {
  LocalApiKey& k = app.part<LocalApiKey>();
  std::lock_guard lock(k.mu);
  if (k.key) wipe_secret(*k.key);
  k.key = key;
  k.read_at = std::chrono::steady_clock::now();
  ++k.generation;
}

void set_local_api_key_ages_for_tests(App& app, LocalApiKeyAges ages) {
  LocalApiKey& k = app.part<LocalApiKey>();
  std::lock_guard lock(k.mu);
  k.ages = ages;
}

Task<LocalApiReply> answer_local_api_request(App& app, LocalApiRequest req) {
  // The key first, for every route; a request without one of the right form is refused before the
  // store is asked.
  if (auto refusal = co_await check_local_api_key(app, req.authorization)) co_return std::move(*refusal);

  enum class Route { Status, Start, Stop, Restart, Command };
  std::optional<Route> route;
  if (req.method == "GET" && req.target == "/status") route = Route::Status;
  else if (req.method == "POST" && req.target == "/start") route = Route::Start;
  else if (req.method == "POST" && req.target == "/stop") route = Route::Stop;
  else if (req.method == "POST" && req.target == "/restart") route = Route::Restart;
  else if (req.method == "POST" && req.target == "/command") route = Route::Command;
  if (!route) co_return error_reply(404, "Unknown endpoint.");

  std::string command;
  if (*route == Route::Command) {
    auto c = read_local_api_command(req.body);
    if (!c) co_return error_reply(400, c.error());
    command = std::move(*c);
  }
  const FrontDoor& door = local_api_door();
  CommandAnswer selected = co_await door.call(app, "get_saved_server_folder", nlohmann::json::object());
  if (auto f = failure_of(selected)) co_return *f;
  const auto folder_value = nlohmann::json::parse(selected.payload, nullptr, false);
  if (!folder_value.is_string()) co_return error_reply(400, "No server folder selected in the app.");
  const std::string folder = folder_value.get<std::string>();
  const nlohmann::json on_folder = {{"folder", folder}};

  CommandAnswer done;
  switch (*route) {
    case Route::Status: {
      CommandAnswer running = co_await door.call(app, "is_server_running", on_folder);
      CommandAnswer info = co_await door.call(app, "get_server_info", on_folder);
      if (auto f = failure_of(info)) co_return *f;
      const auto i = nlohmann::json::parse(info.payload, nullptr, false);
      json::Value reply = {{"folder", folder},
                           {"platform", i.is_object() ? i.value("platform", json::Value()) : json::Value()},
                           {"running", running.ok && running.payload == "true"},
                           {"version", i.is_object() ? i.value("version", json::Value()) : json::Value()}};
      co_return json_reply(200, reply);
    }
    case Route::Command: {
      nlohmann::json args = {{"folder", folder}, {"command", command}};
      // A "stop" sent here marks itself as a stop asked for (send_server_command), so it is no crash.
      CommandAnswer answer = co_await door.call(app, "send_server_command", std::move(args));
      if (auto f = failure_of(answer)) co_return *f;
      const auto response = nlohmann::json::parse(answer.payload, nullptr, false);
      co_return json_reply(200, json::Value{{"ok", true}, {"response", response}});
    }
    case Route::Start: done = co_await door.call(app, "start_server", on_folder); break;
    case Route::Stop: done = co_await call_marked_as_remote_stop(app, door, folder, "stop_server", on_folder); break;
    case Route::Restart: done = co_await door.call(app, "restart_server", on_folder); break;
  }
  if (auto f = failure_of(done)) co_return *f;
  co_return json_reply(200, json::Value{{"ok", true}});
}

// ---- the server

struct LocalApiServer::Impl {
  // One connection being served. While it reads its request it also stands in `reading`, where the
  // connection whose last bytes came longest ago is first.
  struct Connection {
    explicit Connection(tcp::socket s) : stream(std::move(s)) {}
    beast::tcp_stream stream;
    std::list<Connection*>::iterator in_open, in_reading;
    bool reading = true;
    bool dropped = false;  // closed to make room for a newer connection
  };

  App& app;
  uint16_t port;
  LocalApiLimits limits;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer slot_free{io};  // woken whenever a connection ends
  unsigned held = 0;                 // connections counted against the cap (those not dropped)
  bool stopping = false;
  std::list<Connection*> open;     // every connection being served, closed by stop()
  std::list<Connection*> reading;  // those still reading their request, longest idle first
  std::thread thread;

  Impl(App& a, uint16_t p, LocalApiLimits l) : app(a), port(p), limits(l) {}

  void stop_reading(Connection& c) {
    if (!c.reading) return;
    reading.erase(c.in_reading);
    c.reading = false;
  }

  // Makes room for a new connection: closes the one idle the longest among those still reading
  // their request (a request being answered is never cut off). False when there is none.
  bool drop_longest_idle() {
    if (reading.empty()) return false;
    Connection& c = *reading.front();
    stop_reading(c);
    c.dropped = true;
    --held;
    beast::error_code ec;
    c.stream.socket().close(ec);
    return true;
  }

  // One connection, one request. Runs on the API's thread alongside the others.
  Task<void> session(std::unique_ptr<Connection> c) {
    // Keeps the thread serving until this connection is done, whatever it waits for.
    auto work = asio::make_work_guard(io);
    try {
      co_await serve_one(*c);
    } catch (const std::exception&) {
    }
    stop_reading(*c);
    open.erase(c->in_open);
    if (!c->dropped) --held;
    slot_free.cancel();
  }

  // Reads one request into `parser` as its bytes come, each arrival making the connection the most
  // recently active one; the header must be whole within the header time and the request within the
  // request time, both from the connection's start. The read's error, if any.
  Task<beast::error_code> read_request(Connection& c, beast::flat_buffer& buffer, Parser& parser,
                                       std::chrono::steady_clock::time_point start) {
    beast::error_code ec;
    for (;;) {
      while (buffer.size() > 0 && !parser.is_done()) {
        const size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == http::error::need_more) {
          ec = {};
          break;
        }
        if (ec) co_return ec;
        if (used == 0) break;
      }
      if (parser.is_done()) co_return ec;
      // A request's length is in its header, so its end is never the end of the stream.
      c.stream.expires_at(
          start + (parser.is_header_done() ? std::max(limits.header_time, limits.request_time) : limits.header_time));
      const size_t n =
          co_await c.stream.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return ec;
      buffer.commit(n);
      reading.splice(reading.end(), reading, c.in_reading);
      if (limits.on_bytes_read) limits.on_bytes_read(n);
    }
  }

  Task<void> serve_one(Connection& c) {
    beast::tcp_stream& stream = c.stream;
    beast::flat_buffer buffer;
    LocalApiReply reply;
    unsigned version = 11;
    Parser parser;
    limit(parser);
    beast::error_code ec = co_await read_request(c, buffer, parser, std::chrono::steady_clock::now());
    stop_reading(c);
    if (ec == http::error::body_limit) {
      reply = too_large();
    } else if (ec) {
      co_return;
    } else {
      version = parser.get().version();
      stream.expires_never();
      LocalApiRead read = take_request(parser.get(), port_now());
      if (read.refusal) reply = std::move(*read.refusal);
      else reply = co_await answer_local_api_request(app, std::move(*read.request));
    }
    if (stopping) co_return;
    http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(false);
    res.body() = std::move(reply.body);
    res.prepare_payload();
    stream.expires_after(limits.write_time);
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  }

  uint16_t port_now() const {
    beast::error_code ec;
    auto ep = acceptor.local_endpoint(ec);
    return ec ? port : ep.port();
  }

  Task<void> serve() {
    const unsigned cap = std::max(1u, limits.connections);
    for (;;) {
      // Only when every connection at the cap is being answered do further clients wait in the
      // listen queue, until one ends.
      while (held >= cap && reading.empty()) {
        beast::error_code ec;
        slot_free.expires_at(asio::steady_timer::time_point::max());
        co_await slot_free.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (stopping) co_return;
      }
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (stopping || !acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors, say: the pending connection stays queued, so an immediate retry
        // would fail again at once. Try again shortly instead of spinning.
        asio::steady_timer pause(io, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      // A client that holds its connection idle costs the others nothing: at the cap, the newcomer
      // takes the place of the connection idle the longest. (The rare newcomer that finds every
      // connection answered since the wait above is closed.)
      if (held >= cap && !drop_longest_idle()) continue;
      auto c = std::make_unique<Connection>(std::move(socket));
      c->in_open = open.insert(open.end(), c.get());
      c->in_reading = reading.insert(reading.end(), c.get());
      ++held;
      asio::co_spawn(io, session(std::move(c)), asio::detached);
    }
  }
};

LocalApiServer::LocalApiServer(App& app, uint16_t port, LocalApiLimits limits)
    : impl_(std::make_unique<Impl>(app, port, limits)) {}
LocalApiServer::~LocalApiServer() { stop(); }

Status LocalApiServer::start() {
  beast::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), impl_->port);
  impl_->acceptor.open(ep.protocol(), ec);
  // The server closes each connection first, so its side of the last ones lingers on the port
  // (TIME-WAIT) for a minute after it stopped: a new start takes the port all the same. Another
  // listener on the port still makes the bind fail.
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    impl_->acceptor.close();
    return err(ec.message());
  }
  {
    auto& state = impl_->app.part<LocalApiState>();
    std::lock_guard lock(state.mu);
    state.port = port();
    state.failure.reset();
  }
  asio::co_spawn(impl_->io, impl_->serve(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
  return ok();
}

uint16_t LocalApiServer::port() const { return impl_->port_now(); }

void LocalApiServer::stop() {
  if (!impl_->thread.joinable()) return;
  // The thread ends by itself once nothing is left to do: no listener, no connection, no answer
  // under way.
  asio::post(impl_->io, [this] {
    beast::error_code ec;
    impl_->stopping = true;
    impl_->acceptor.close(ec);
    impl_->slot_free.cancel();
    for (Impl::Connection* c : impl_->open) c->stream.socket().close(ec);
  });
  impl_->thread.join();
}

void run_local_api_server(App& app) {
  const uint16_t port = app.options().local_api_port;
  // Never destroyed: it serves until the process ends.
  auto* server = new LocalApiServer(app, port);
  if (Status s = server->start(); !s) {
    const std::string line = "Local API server failed to start on port " + std::to_string(port) + ": " + s.error();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    delete server;
    auto& state = app.part<LocalApiState>();
    std::lock_guard lock(state.mu);
    state.failure = line;
  }
}

Task<Result<std::optional<std::string>>> get_local_api_key(App& app) {
  auto key = co_await local_api_key_entry().get_async(app);
  if (key) keep_local_api_key(app, *key);
  co_return key;
}

Result<std::string> regenerate_local_api_key(App& app) {
  std::array<uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) return err("OS RNG unavailable");
  std::string key = hex_encode(bytes);
  if (Status s = local_api_key_entry().set(app, key); !s) return err(s.error());
  // The next request is checked against this key, the old one fails from then on.
  keep_local_api_key(app, key);
  return key;
}

Result<uint16_t> get_local_api_port(App& app) {
  auto& state = app.part<LocalApiState>();
  std::lock_guard lock(state.mu);
  if (state.failure) return err(*state.failure);
  return state.port.value_or(app.options().local_api_port);
}

}  // namespace kw
