#include "automation/local_api.h"

#include <openssl/rand.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "automation/stops.h"
#include "lib/app.h"
#include "lib/hex.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "records/json.h"
#include "server_process/restart.h"
#include "server_process/server_state.h"
#include "server_process/start.h"
#include "server_process/status.h"
#include "settings/credentials.h"
#include "settings/detection.h"
#include "settings/known_servers.h"

namespace kw {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kReadLimit = std::chrono::seconds(10);
constexpr auto kWriteLimit = std::chrono::seconds(10);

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

Result<std::string> selected_folder(App& app) {
  auto folder = get_saved_server_folder(app);
  if (!folder) return err(folder.error());
  if (!*folder) return err("No server folder selected in the app.");
  return **folder;
}

// Runs an operation on the App's runtime and waits for it on this thread.
template <class T>
T wait_for(App& app, Task<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto future = done->get_future();
  app.runtime().spawn([done, task = std::make_shared<Task<T>>(std::move(task))]() -> Task<void> {
    try {
      done->set_value(co_await std::move(*task));
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  return future.get();
}

// What the settings view is told: the port the API listens on, or why it could not.
struct LocalApiState {
  std::mutex mu;
  std::optional<std::string> failure;
  std::optional<uint16_t> port;
};

}  // namespace

LocalApiReply handle_local_api_request(App& app, const LocalApiRequest& req) {
  auto key = local_api_key_entry().get(app);
  if (!key) return error_reply(500, key.error());
  if (!*key) return error_reply(503, "No API key has been generated yet - open Settings in the app first.");
  std::string expected = "Bearer " + **key;
  const bool authorized = req.authorization && same_secret(*req.authorization, expected);
  wipe_secret(expected);
  wipe_secret(**key);
  if (!authorized) return error_reply(401, "Missing or invalid Authorization header.");

  enum class Route { Status, Start, Stop, Restart, Command };
  std::optional<Route> route;
  if (req.method == "GET" && req.target == "/status") route = Route::Status;
  else if (req.method == "POST" && req.target == "/start") route = Route::Start;
  else if (req.method == "POST" && req.target == "/stop") route = Route::Stop;
  else if (req.method == "POST" && req.target == "/restart") route = Route::Restart;
  else if (req.method == "POST" && req.target == "/command") route = Route::Command;
  if (!route) return error_reply(404, "Unknown endpoint.");

  std::string command;
  if (*route == Route::Command) {
    if (!is_valid_utf8(req.body)) return error_reply(400, "Failed to read request body.");
    auto body = json::parse(req.body);
    if (!body) return error_reply(400, R"(Body must be JSON: {"command": "..."})");
    if (!body->is_object() || !body->contains("command") || !(*body)["command"].is_string())
      return error_reply(400, R"(Missing "command" field.)");
    command = (*body)["command"].get<std::string>();
  }
  auto folder = selected_folder(app);
  if (!folder) return error_reply(400, folder.error());

  Status done = ok();
  switch (*route) {
    case Route::Status: {
      auto running = is_server_running(app.state(), *folder);
      const ServerInfo info = get_server_info(*folder);
      json::Value reply = {{"folder", *folder},
                           {"platform", info.platform},
                           {"running", running && *running},
                           {"version", info.version ? json::Value(*info.version) : json::Value(nullptr)}};
      return json_reply(200, reply);
    }
    case Route::Command: {
      auto answer = wait_for(app, send_server_command_marked(app, *folder, command));
      if (!answer) return error_reply(400, answer.error());
      return json_reply(200, json::Value{{"ok", true}, {"response", *answer}});
    }
    case Route::Start: done = wait_for(app, start_server(app, app.state(), *folder)); break;
    case Route::Stop: done = wait_for(app, stop_server_marked(app, *folder)); break;
    case Route::Restart: done = wait_for(app, restart_server(app, app.state(), *folder)); break;
  }
  if (!done) return error_reply(400, done.error());
  return json_reply(200, json::Value{{"ok", true}});
}

// ---- the server

struct LocalApiServer::Impl {
  App& app;
  uint16_t port;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  Impl(App& a, uint16_t p) : app(a), port(p) {}

  bool host_allowed(std::string_view host) const {
    const std::string p = std::to_string(acceptor.local_endpoint().port());
    const std::string h = ascii_lower(host);
    return h == "127.0.0.1:" + p || h == "localhost:" + p;
  }

  LocalApiReply answer(const http::request<http::string_body>& req) {
    if (req.find(http::field::origin) != req.end())
      return error_reply(403, "Requests from web pages are not accepted.");
    if (!host_allowed(req[http::field::host])) return error_reply(403, "Unexpected Host header.");
    LocalApiRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    if (auto it = req.find(http::field::authorization); it != req.end()) r.authorization = std::string(it->value());
    r.body = req.body();
    return handle_local_api_request(app, r);
  }

  Task<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    LocalApiReply reply;
    unsigned version = 11;
    try {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kLocalApiBodyLimit);
      stream.expires_after(kReadLimit);
      beast::error_code ec;
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::body_limit) reply = error_reply(413, "Request body too large.");
      else if (ec) co_return;
      else {
        version = parser.get().version();
        reply = answer(parser.get());
      }
      http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
      res.set(http::field::content_type, "application/json");
      res.keep_alive(false);
      res.body() = std::move(reply.body);
      res.prepare_payload();
      stream.expires_after(kWriteLimit);
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    } catch (const std::exception&) {
    }
  }

  Task<void> serve() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      co_await session(std::move(socket));  // one request at a time
    }
  }
};

LocalApiServer::LocalApiServer(App& app, uint16_t port) : impl_(std::make_unique<Impl>(app, port)) {}
LocalApiServer::~LocalApiServer() { stop(); }

Status LocalApiServer::start() {
  beast::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), impl_->port);
  impl_->acceptor.open(ep.protocol(), ec);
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

uint16_t LocalApiServer::port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? impl_->port : ep.port();
}

void LocalApiServer::stop() {
  if (!impl_->thread.joinable()) return;
  asio::post(impl_->io, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    impl_->io.stop();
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

Result<std::optional<std::string>> get_local_api_key(App& app) { return local_api_key_entry().get(app); }

Result<std::string> regenerate_local_api_key(App& app) {
  std::array<uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) return err("OS RNG unavailable");
  std::string key = hex_encode(bytes);
  if (Status s = local_api_key_entry().set(app, key); !s) return err(s.error());
  return key;
}

Result<uint16_t> get_local_api_port(App& app) {
  auto& state = app.part<LocalApiState>();
  std::lock_guard lock(state.mu);
  if (state.failure) return err(*state.failure);
  return state.port.value_or(app.options().local_api_port);
}

}  // namespace kw
