// The test host: the core and its command dispatcher without the desktop window, reachable over
// loopback HTTP so that end-to-end tests can drive the page in a browser and call commands.
//
//   kettleway-test-host --data-dir DIR [--port N] [--memory-secrets] [--endpoints FILE]
//                       [--allow-loopback-targets] [--ca-file FILE] [--local-api-port N]
//                       [--background-tasks] [--broken-secrets]
//
// Prints "http://127.0.0.1:PORT TOKEN" when ready. See docs/ipc.md for the routes.
#include <openssl/rand.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "app/command_registry.h"
#include "app/setup.h"
#include "automation/local_api.h"
#include "event_stream.h"
#include "host_plugins.h"
#include "lib/app.h"
#include "lib/command.h"
#include "lib/data_folder_lock.h"
#include "page/page_assets.h"
#include "platform/process.h"
#include "platform/secret_service.h"
#include "platform/session_bus.h"
#include "platform/shutdown.h"
#include "records/json.h"
#include "server_process/shutdown.h"
#include "settings/credentials.h"
#include "settings/known_servers.h"
#include "support/broken_keyring.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using kw::Task;

namespace {

struct Options {
  std::filesystem::path data_dir;
  unsigned short port = 0;
  bool memory_secrets = false;
  std::filesystem::path endpoints;
  bool allow_loopback_targets = false;
  std::filesystem::path ca_file;
  std::optional<unsigned short> local_api_port;
  bool background_tasks = false;
  bool broken_secrets = false;
};

void print_usage(const std::string& why) {
  std::cerr << "kettleway-test-host: " << why
            << "\nusage: kettleway-test-host --data-dir DIR [--port N] [--memory-secrets] [--endpoints FILE]"
               " [--allow-loopback-targets] [--ca-file FILE] [--local-api-port N] [--background-tasks]"
               " [--broken-secrets]\n";
}

[[noreturn]] void usage(const std::string& why) {
  print_usage(why);
  std::exit(2);
}

// Ends the host once the app's work has stopped: the start's tidy and the background tasks run on
// the runtime's threads, and an end that tore the program's static objects down under them (as
// std::exit does) crashed it. Never called on a thread of the runtime, which it joins.
[[noreturn]] void end_host(kw::App& app, int code) {
  app.runtime().stop();
  std::fflush(stdout);
  std::cerr.flush();
  std::_Exit(code);
}

// The usage error of a host whose app runs already.
[[noreturn]] void usage(kw::App& app, const std::string& why) {
  print_usage(why);
  end_host(app, 2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    auto port_value = [&]() -> unsigned short {
      auto v = value();
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (!end || *end || p < 0 || p > 65535) usage("bad port " + v);
      return static_cast<unsigned short>(p);
    };
    if (a == "--data-dir") o.data_dir = value();
    else if (a == "--port") o.port = port_value();
    else if (a == "--local-api-port") o.local_api_port = port_value();
    else if (a == "--ca-file") o.ca_file = value();
    else if (a == "--background-tasks") o.background_tasks = true;
    else if (a == "--memory-secrets") o.memory_secrets = true;
    else if (a == "--broken-secrets") o.broken_secrets = true;
    else if (a == "--endpoints") o.endpoints = value();
    else if (a == "--allow-loopback-targets") o.allow_loopback_targets = true;
    else usage("unknown option " + a);
  }
  if (o.data_dir.empty()) usage("--data-dir is required");
  return o;
}

std::string random_token() {
  unsigned char b[24];
  if (RAND_bytes(b, sizeof b) != 1) usage("no randomness");
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

std::string url_decode(std::string_view in) {
  auto hexv = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int h = hexv(in[i + 1]), l = hexv(in[i + 2]);
      if (h >= 0 && l >= 0) {
        out += char(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

std::string query_param(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto part = rest.substr(0, amp);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == key) return url_decode(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return {};
}

// Where plugin calls are taken: one thread standing in for the window's event-loop thread.
struct MainLoop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(io)};
  std::thread thread{[this] { io.run(); }};
  ~MainLoop() {
    guard.reset();
    io.stop();
    thread.join();
  }
};

class Host {
 public:
  Host(kw::App& app, std::string token) : app_(app), token_(std::move(token)), plugins_(app, interest_) {}

  Task<void> serve(tcp::acceptor acceptor) {
    for (;;) {
      tcp::socket sock = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(acceptor.get_executor(), session(std::move(sock)), asio::detached);
    }
  }

 private:
  using Response = http::response<http::string_body>;

  // How long a request may take to arrive whole (and a kept-alive connection may stay idle), and an
  // answer to be taken: a peer that goes quiet half way is dropped instead of held for ever.
  static constexpr std::chrono::seconds kIoTimeout{10};

  Task<void> session(tcp::socket sock) {
    beast::tcp_stream stream(std::move(sock));
    beast::flat_buffer buf;
    try {
      for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(256u << 20);
        stream.expires_after(kIoTimeout);
        co_await http::async_read(stream, buf, parser, asio::use_awaitable);
        stream.expires_never();
        auto req = parser.release();
        std::string target(req.target());
        if (req.method() == http::verb::get && target.rfind("/events", 0) == 0) {
          co_await events(stream.release_socket(), target);
          co_return;
        }
        Response res = co_await handle(req);
        res.version(req.version());
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        stream.expires_after(kIoTimeout);
        co_await http::async_write(stream, res, asio::use_awaitable);
        if (!res.keep_alive()) break;
      }
    } catch (const std::exception&) {
    }
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  }

  static Response text(http::status st, std::string body, std::string type) {
    Response r{st, 11};
    r.set(http::field::content_type, type);
    r.set(http::field::cache_control, "no-store");
    r.body() = std::move(body);
    return r;
  }

  bool authorized(const http::request<http::string_body>& req) const {
    auto h = req[http::field::authorization];
    return h == "Bearer " + token_;
  }

  Task<Response> handle(http::request<http::string_body>& req) {
    std::string target(req.target());
    if (target.rfind("/ipc/", 0) == 0) {
      if (req.method() != http::verb::post)
        co_return text(http::status::method_not_allowed, "\"POST only\"", "application/json");
      if (!authorized(req)) co_return text(http::status::unauthorized, "\"unauthorized\"", "application/json");
      std::string name = url_decode(
          target.substr(5, target.find('?') == std::string::npos ? std::string::npos : target.find('?') - 5));
      kw::CommandRequest cr;
      cr.name = name;
      if (auto too_large = kw::call_size_problem(req.body().size()))
        co_return text(http::status::bad_request, kw::json::write_compact(*too_large), "application/json");
      if (!req.body().empty()) {
        auto parsed = kw::json::parse(req.body());
        if (!parsed.ok())
          co_return text(http::status::bad_request, kw::json::write_compact(parsed.error()), "application/json");
        cr.args = std::move(parsed).value();
      }
      auto [ok, payload] = co_await call(std::move(cr));
      if (ok) co_return text(http::status::ok, std::move(payload), "application/json");
      co_return text(http::status::bad_request, kw::json::write_compact(payload), "application/json");
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      co_return text(http::status::method_not_allowed, "", "text/plain");
    std::string path = target.substr(0, target.find('?'));
    if (path == "/" || path.empty()) path = "/index.html";
    const kw::PageAsset* a = kw::find_page_asset(path);
    if (!a) co_return text(http::status::not_found, "not found", "text/plain");
    auto body = kw::decompress_page_asset(*a);
    if (!body) co_return text(http::status::internal_server_error, "bad asset", "text/plain");
    Response r = text(http::status::ok, std::move(*body), std::string(a->mime));
    r.set("Content-Security-Policy", std::string(kw::page_content_security_policy()));
    co_return r;
  }

  // Runs a call and resumes with (ok, payload). A command is dispatched from this thread, one of the
  // host's own HTTP threads, which may wait (the four of them serve every connection, so a body
  // that waits holds one connection's thread, never the host; saves queued on a server folder's
  // lock held by another program take two of them at most, lib/folder_lock.h, so reads and other
  // commands always find one): a sync body runs here, with no
  // hand-off, an async one as a task on the runtime as from the window. Plugin calls go to the
  // stand-in for the window's event loop, which never waits, as the window takes them there.
  Task<std::pair<bool, std::string>> call(kw::CommandRequest cr) {
    auto exec = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::pair<bool, std::string>)>(
        [this, exec, cr = std::move(cr)](auto handler) mutable {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          cr.answer = std::make_shared<kw::AnswerChannel>([exec, h](bool ok, std::string payload) {
            asio::post(exec, [h, ok, payload = std::move(payload)]() mutable {
              std::move (*h)(std::make_pair(ok, std::move(payload)));
            });
          });
          if (cr.name.rfind("plugin:", 0) == 0) {
            asio::post(main_.io, [this, cr = std::move(cr)]() mutable { plugins_.handle(std::move(cr)); });
          } else {
            cr.caller = kw::CallerThread::MayWait;
            kw::dispatch(app_, kw::command_registry(), std::move(cr));
          }
        },
        asio::use_awaitable);
  }

  Task<void> events(tcp::socket sock, const std::string& target) {
    if (query_param(target, "token") != token_) {
      Response r = text(http::status::unauthorized, "unauthorized", "text/plain");
      r.prepare_payload();
      co_await http::async_write(sock, r, asio::use_awaitable);
      co_return;
    }
    co_await kw::test_host::serve_event_stream(app_.events(), interest_, std::move(sock), std::chrono::seconds(15));
  }

  kw::App& app_;
  std::string token_;
  MainLoop main_;
  kw::test_host::EventInterest interest_;
  kw::HostPlugins plugins_;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Ctrl-C, SIGTERM and SIGHUP (SIGHUP not under nohup) end the host as they end the program.
  kw::take_exit_signals();
  Options o = parse_options(argc, argv);
  const std::string token = random_token();
  kw::become_child_subreaper();
  std::error_code ec;
  std::filesystem::create_directories(o.data_dir, ec);
  if (ec) usage("cannot create the data folder: " + ec.message());

  kw::AppOptions ao;
  ao.data_dir = std::filesystem::absolute(o.data_dir);
  // One program per data folder, as the desktop program holds it (the host has no socket to take
  // a launch).
  kw::DataFolderClaim data = kw::claim_data_folder(ao.data_dir, {});
  if (!data.lock) {
    std::cerr << "kettleway-test-host: "
              << (data.held_elsewhere ? kw::data_folder_in_use_message(ao.data_dir) : data.error) << "\n";
    std::exit(1);
  }
  ao.memory_secrets = o.memory_secrets;
  ao.allow_loopback_targets = o.allow_loopback_targets;
  if (!o.ca_file.empty()) ao.ca_file = std::filesystem::absolute(o.ca_file);
  // The system keyring unless --memory-secrets; never destroyed, as in the program. Under
  // --broken-secrets a keyring that can't be reached: every read and write fails with its error.
  if (o.broken_secrets) {
    ao.credentials = new kw::test::BrokenKeyring();
  } else if (!o.memory_secrets) {
    // As the program does: GLib's D-Bus set up on this thread before the keyring's worker starts.
    (void)kw::session_bus();
    ao.credentials = kw::make_secret_service_store().release();
  }
  kw::App app(ao);
  // An exit the page asks for (plugin:process|exit), or Ctrl-C's after the servers' stop, ends the
  // host as its usage errors do, from a thread of its own: the caller may be one of the runtime's.
  app.set_exit_handler([&app](int code) { std::thread([&app, code] { end_host(app, code); }).detach(); });
  kw::connect_subsystems(app);
  kw::credentials(app);
  if (kw::Status s = kw::finish_interrupted_rename(app); !s)
    std::cerr << "kettleway: could not finish a rename: " << s.error() << "\n";
  // The start's tidy, as the program runs it, under the data folder's lock taken above.
  if (kw::Status s = kw::tidy_at_start(app); !s) std::cerr << "kettleway-test-host: " << s.error() << "\n";
  if (!o.endpoints.empty()) {
    auto st = app.endpoints().load_overrides(o.endpoints);
    if (!st.ok()) usage(app, st.error());
  }

  std::unique_ptr<kw::LocalApiServer> local_api;
  if (o.local_api_port) {
    local_api = std::make_unique<kw::LocalApiServer>(app, *o.local_api_port);
    if (auto st = local_api->start(); !st.ok()) usage(app, "cannot start the local API: " + st.error());
    std::fprintf(stderr, "local API on port %u\n", unsigned(local_api->port()));
  }
  // The exit signals stop the running known servers and wait for them (at most 8 s), then end the
  // host with 0, as in the program, whose background tasks include this one.
  if (o.background_tasks) kw::start_background_tasks(app);
  else app.runtime().spawn(kw::shutdown_on_ctrl_c(app));

  asio::io_context io;
  tcp::acceptor acceptor(io);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), o.port);
  acceptor.open(ep.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(ep);
  acceptor.listen(asio::socket_base::max_listen_connections);
  const unsigned short port = acceptor.local_endpoint().port();

  Host host(app, token);
  asio::co_spawn(io, host.serve(std::move(acceptor)), asio::detached);

  std::printf("http://127.0.0.1:%u %s\n", unsigned(port), token.c_str());
  std::fflush(stdout);

  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
  end_host(app, 0);
}
