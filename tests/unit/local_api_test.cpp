// The local automation API driven with curl over loopback: every answer of its table, the checks
// on Host, Origin and body size, and the server operations on the fake game server.
#include "automation/local_api.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "app/arguments.h"
#include "app/command_registry.h"
#include "app/setup.h"
#include "binding/invoke.h"
#include "lib/app.h"
#include "lib/front_door.h"
#include "server_process/console.h"
#include "settings/credentials.h"
#include "support/broken_keyring.h"
#include "support/call.h"
#include "support/fake_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/zip_tools.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Reply {
  int status = 0;
  std::string body;
};

// One request with curl: extra arguments as given (already quoted), the path appended to the base.
Reply curl(uint16_t port, const std::string& args, const std::string& path) {
  auto r = test::run_command("curl -s -g -m 30 -w '\\n%{http_code}' " + args + " " +
                             test::quoted("http://127.0.0.1:" + std::to_string(port) + path));
  Reply out;
  const auto nl = r.output.rfind('\n');
  if (nl == std::string::npos) return out;
  out.body = r.output.substr(0, nl);
  out.status = std::atoi(r.output.c_str() + nl + 1);
  return out;
}

// A plain TCP connection to the API, or -1.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server has not closed `fd`: nothing to read, not even its end.
bool still_open(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// The whole answer to `request`, sent over a connection of its own.
std::string exchange(uint16_t port, std::string_view request) {
  int fd = connect_to(port);
  if (fd < 0) return {};
  std::string out;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

// Clients that hold their connections open: idle ones that sent nothing or half a request line, and
// slow ones that send a header a byte at a time from a thread of their own, all still sending.
struct HeldClients {
  std::vector<int> idle, slow;
  std::atomic<bool> done{false};
  std::thread drip;

  ~HeldClients() {
    done = true;
    if (drip.joinable()) drip.join();
    for (int fd : idle) ::close(fd);
    for (int fd : slow) ::close(fd);
  }
  // Appends `n` idle connections; every second one sends half a request line when `partial`.
  void open_idle(uint16_t port, int n, bool partial) {
    for (int i = 0; i < n; ++i) {
      idle.push_back(connect_to(port));
      ASSERT_GE(idle.back(), 0);
      if (partial && i % 2) ASSERT_GT(::write(idle.back(), "GET /status HTTP/1.1\r\n", 22), 0);
    }
  }
  void start_slow(uint16_t port, int n) {
    for (int i = 0; i < n; ++i) {
      slow.push_back(connect_to(port));
      ASSERT_GE(slow.back(), 0);
    }
    drip = std::thread([this] {
      const std::string header = "GET /status HTTP/1.1\r\nX-Slow: " + std::string(4000, 'a');
      for (size_t i = 0; i < header.size() && !done; ++i) {
        for (int fd : slow) ::send(fd, &header[i], 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
};

struct LocalApi : ::testing::Test {
  test::TempDir dir;
  std::unique_ptr<App> app = test::make_supervision_app(dir.path() / "data");
  std::unique_ptr<LocalApiServer> server;
  std::string key;

  void start() {
    server = std::make_unique<LocalApiServer>(*app, 0);
    ASSERT_TRUE(server->start().ok());
  }
  void SetUp() override { start(); }
  void TearDown() override { server.reset(); }
  test::Answer call(const std::string& name, Json args = Json::object()) {
    return test::call(*app, command_registry(), name, std::move(args));
  }
  std::string new_key() {
    auto a = call("regenerate_local_api_key");
    EXPECT_TRUE(a.ok) << a.payload;
    return Json::parse(a.payload).get<std::string>();
  }
  Reply get(const std::string& extra, const std::string& path) { return curl(server->port(), extra, path); }
  std::string bearer() { return "-H " + test::quoted("Authorization: Bearer " + key); }
};

TEST_F(LocalApi, KeyAndRoutes) {
  EXPECT_EQ(call("get_local_api_key").payload, "null");
  for (const char* path : {"/status", "/nowhere"}) {
    auto r = get("-H " + test::quoted("Authorization: Bearer " + std::string(64, 'a')), path);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, R"({"error":"No API key has been generated yet - open Settings in the app first."})");
  }
  key = new_key();
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(call("get_local_api_key").payload, "\"" + key + "\"");

  const std::string unauthorized = R"({"error":"Missing or invalid Authorization header."})";
  for (const std::string& h :
       {std::string(), "-H " + test::quoted("Authorization: bearer " + key),
        "-H " + test::quoted("Authorization: Bearer  " + key), "-H " + test::quoted("Authorization: " + key),
        "-H 'Authorization: Bearer x' " + bearer()}) {  // only the first header counts
    auto r = get(h, "/status");
    EXPECT_EQ(r.status, 401) << h;
    EXPECT_EQ(r.body, unauthorized);
  }
  const std::string lower = "-H " + test::quoted("authorization: Bearer " + key);
  const std::string unknown = R"({"error":"Unknown endpoint."})";
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{{"GET", "/status?verbose=1"},
                                                                                     {"GET", "/status/"},
                                                                                     {"POST", "/status"},
                                                                                     {"GET", "/start"},
                                                                                     {"HEAD", "/status"}}) {
    auto r = get(lower + (method == "HEAD" ? " -I" : " -X " + method), path);
    EXPECT_EQ(r.status, 404) << method << " " << path;
    if (method != "HEAD") EXPECT_EQ(r.body, unknown);
  }

  // Bodies are judged before the selected folder.
  const std::string missing = R"({"error":"Missing \"command\" field."})";
  struct BodyCase {
    std::string body;
    std::string error;
  };
  for (const BodyCase& c : std::vector<BodyCase>{
           {R"({"command":5})", missing},
           {R"(["say"])", missing},
           {"plain words", R"({"error":"Body must be JSON: {\"command\": \"...\"}"})"},
           {"\xff\xfe", R"({"error":"Failed to read request body."})"},
           {R"({"command":"say hi","x":1})", R"({"error":"No server folder selected in the app."})"}}) {
    auto r = get(lower + " -X POST --data-binary " + test::quoted(c.body), "/command");
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.error) << c.body;
  }
  auto start = get(lower + " -X POST", "/start");
  EXPECT_EQ(start.status, 400);
  EXPECT_EQ(start.body, R"({"error":"No server folder selected in the app."})");

  // A new key replaces the old one at once.
  const std::string old = key;
  key = new_key();
  EXPECT_EQ(get("-H " + test::quoted("Authorization: Bearer " + old), "/status").status, 401);
  EXPECT_EQ(get(bearer(), "/status").status, 400);
}

// `--help` is where a headless user learns the routes: each one it names is one the API serves
// (with a key and no server selected, the answer is about the selection, not "Unknown endpoint.").
TEST_F(LocalApi, EveryRouteTheHelpNamesIsServed) {
  key = new_key();
  const std::string help = usage_text();
  std::set<std::string> named;
  const std::regex route(R"(\b(GET|POST) (/[a-z]+))");
  for (std::sregex_iterator it(help.begin(), help.end(), route), end; it != end; ++it) {
    named.insert((*it)[1].str() + " " + (*it)[2].str());
    auto r =
        get(bearer() + " -X " + (*it)[1].str() + ((*it)[1] == "POST" ? " --data-binary '{\"command\":\"list\"}'" : ""),
            (*it)[2].str());
    EXPECT_EQ(r.status, 400) << it->str();
    EXPECT_EQ(r.body, R"({"error":"No server folder selected in the app."})") << it->str();
  }
  EXPECT_EQ(named,
            (std::set<std::string>{"GET /status", "POST /start", "POST /stop", "POST /restart", "POST /command"}))
      << help;
  EXPECT_NE(help.find("Authorization: Bearer"), std::string::npos) << help;
}

TEST_F(LocalApi, RefusesWebPagesOtherHostsAndLargeBodies) {
  key = new_key();
  auto origin = get(bearer() + " -H 'Origin: https://evil.example'", "/status");
  EXPECT_EQ(origin.status, 403);
  EXPECT_EQ(origin.body, R"({"error":"Requests from web pages are not accepted."})");
  EXPECT_EQ(origin.body.find("Access-Control"), std::string::npos);
  EXPECT_EQ(get(bearer() + " -H 'Host: evil.example:" + std::to_string(server->port()) + "'", "/status").status, 403);
  EXPECT_EQ(get(bearer() + " -H 'Host: localhost:" + std::to_string(server->port()) + "'", "/status").status, 400);
  const std::string big(kLocalApiBodyLimit + 1, 'x');
  const fs::path body = dir.path() / "big";
  std::ofstream(body) << big;
  auto r = get(bearer() + " -X POST --data-binary @" + test::quoted(body), "/command");
  EXPECT_EQ(r.status, 413);

  // A client that sends half a request and then nothing does not hold the API for others.
  int fd = connect_to(server->port());
  ASSERT_GE(fd, 0);
  ASSERT_GT(::write(fd, "GET /status HTTP/1.1\r\n", 22), 0);
  EXPECT_EQ(get(bearer(), "/status").status, 400);
  ::close(fd);
}

// The Host must name this listener exactly: a name that only begins like it, another port, or none
// at all is refused, by the reader and by the server.
TEST_F(LocalApi, HostMustNameThisListenerExactly) {
  key = new_key();
  const std::string p = std::to_string(server->port());
  const std::string other_port = server->port() == 1 ? "2" : "1";
  for (const std::string& host :
       {"localhost.evil.example:" + p, "127.0.0.1.evil.example:" + p, "localhost:" + other_port,
        "127.0.0.1:" + other_port, "localhost:" + p + "0", "127.0.0.1:" + p + ".evil.example", std::string("localhost"),
        "evil.example:" + p, std::string()}) {
    auto read = read_local_api_request("GET /status HTTP/1.1\r\nHost: " + host + "\r\n\r\n", server->port());
    ASSERT_TRUE(read.refusal) << host;
    EXPECT_EQ(read.refusal->status, 403u) << host;
    EXPECT_EQ(read.refusal->body, R"({"error":"Unexpected Host header."})") << host;
    EXPECT_EQ(get(bearer() + " -H " + test::quoted("Host: " + host), "/status").status, 403) << host;
  }
  for (const std::string& host : {"localhost:" + p, "LOCALHOST:" + p, "127.0.0.1:" + p}) {
    auto read = read_local_api_request("GET /status HTTP/1.1\r\nHost: " + host + "\r\n\r\n", server->port());
    EXPECT_TRUE(read.request && !read.refusal) << host;
  }

  // Two Host headers leave it open which one a proxy or a client library went by: refused, even
  // when both name this listener.
  const std::string auth = "Authorization: Bearer " + key + "\r\n";
  for (const std::string& hosts : {"Host: localhost:" + p + "\r\nHost: localhost:" + p + "\r\n",
                                   "Host: 127.0.0.1:" + p + "\r\nhost: evil.example:" + p + "\r\n",
                                   "Host: evil.example:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\n"}) {
    const std::string request = "GET /status HTTP/1.1\r\n" + hosts + auth + "\r\n";
    auto read = read_local_api_request(request, server->port());
    ASSERT_TRUE(read.refusal) << hosts;
    EXPECT_EQ(read.refusal->status, 400u) << hosts;
    EXPECT_EQ(read.refusal->body, R"({"error":"More than one Host header."})") << hosts;
    const std::string answer = exchange(server->port(), request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
    EXPECT_TRUE(answer.ends_with(R"({"error":"More than one Host header."})")) << answer;
  }
}

// Idle and slow connections, however many, do not keep a keyed request from its answer: it is
// answered while they are all still open. Their header time is the one thing that ends them.
TEST_F(LocalApi, IdleAndSlowConnectionsDoNotStarveOthers) {
  server.reset();
  LocalApiLimits limits;
  limits.header_time = std::chrono::minutes(10);
  limits.request_time = std::chrono::minutes(10);
  server = std::make_unique<LocalApiServer>(*app, 0, limits);
  ASSERT_TRUE(server->start().ok());
  key = new_key();
  {
    HeldClients held;
    held.open_idle(server->port(), 100, true);
    held.start_slow(server->port(), 40);
    auto r = get(bearer(), "/status");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"No server folder selected in the app."})");
    for (int fd : held.idle) EXPECT_TRUE(still_open(fd)) << "an idle connection was closed before the keyed answer";
    for (int fd : held.slow) EXPECT_TRUE(still_open(fd)) << "a slow connection was closed before the keyed answer";
  }

  // A client that drips its header a byte at a time is closed once its header time is up.
  server.reset();
  limits.header_time = std::chrono::milliseconds(300);
  server = std::make_unique<LocalApiServer>(*app, 0, limits);
  ASSERT_TRUE(server->start().ok());
  int fd = connect_to(server->port());
  ASSERT_GE(fd, 0);
  const std::string header = "GET /status HTTP/1.1\r\nX-Slow: " + std::string(2000, 'a');
  bool closed = false;
  for (size_t i = 0; i < header.size() && !closed; ++i) {
    if (::send(fd, &header[i], 1, MSG_NOSIGNAL) != 1) closed = true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) closed = true;
  }
  EXPECT_TRUE(closed);
  ::close(fd);
}

// The server holds 256 connections at once. At that many, a new one is still served, and the
// connection idle the longest (here the oldest, which never sent a byte) is closed in its place.
TEST_F(LocalApi, AtItsCapANewConnectionClosesTheLongestIdleOne) {
  constexpr int kCap = 256;
  server.reset();
  LocalApiLimits limits;  // the program's cap, with idle connections held as long as the test runs
  limits.header_time = std::chrono::minutes(10);
  limits.request_time = std::chrono::minutes(10);
  server = std::make_unique<LocalApiServer>(*app, 0, limits);
  ASSERT_TRUE(server->start().ok());
  key = new_key();
  const std::string none = R"({"error":"No server folder selected in the app."})";
  HeldClients held;
  // The keyed request makes exactly the cap: it is answered, and nothing else is closed.
  held.open_idle(server->port(), kCap - 1, false);
  auto r = get(bearer(), "/status");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, none);
  for (size_t i = 0; i < held.idle.size(); ++i) EXPECT_TRUE(still_open(held.idle[i])) << "connection " << i;

  // One more than the cap: the keyed request is answered and the oldest idle connection goes.
  held.open_idle(server->port(), 1, false);
  r = get(bearer(), "/status");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, none);
  EXPECT_TRUE(test::wait_until([&] { return !still_open(held.idle[0]); }));
  for (size_t i = 1; i < held.idle.size(); ++i) EXPECT_TRUE(still_open(held.idle[i])) << "connection " << i;
}

// The idle order is that of the last bytes received: at the cap, a connection that has just sent
// some is kept and the one silent for longer is closed, though it connected later.
TEST_F(LocalApi, AConnectionThatSentBytesIsClosedLastAtTheCap) {
  server.reset();
  std::mutex mu;
  size_t bytes_read = 0;
  LocalApiLimits limits;
  limits.connections = 2;
  limits.header_time = std::chrono::minutes(10);
  limits.request_time = std::chrono::minutes(10);
  limits.on_bytes_read = [&](size_t n) {
    std::lock_guard lock(mu);
    bytes_read += n;
  };
  server = std::make_unique<LocalApiServer>(*app, 0, limits);
  ASSERT_TRUE(server->start().ok());
  auto read_so_far = [&] {
    std::lock_guard lock(mu);
    return bytes_read;
  };
  const std::string line = "GET /status HTTP/1.1\r\n";
  HeldClients held;
  held.open_idle(server->port(), 2, false);
  const int first = held.idle[0], second = held.idle[1];
  // The second sends first: once its bytes are read, both were taken in, the first one before it.
  ASSERT_EQ(::send(second, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
  ASSERT_TRUE(test::wait_until([&] { return read_so_far() == line.size(); }));
  // Then the first: now the second has been silent the longest.
  ASSERT_EQ(::send(first, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
  ASSERT_TRUE(test::wait_until([&] { return read_so_far() == 2 * line.size(); }));

  held.open_idle(server->port(), 1, false);
  ASSERT_TRUE(test::wait_until([&] { return !still_open(first) || !still_open(second); }));
  EXPECT_TRUE(still_open(first));
  EXPECT_FALSE(still_open(second));
}

// A listener on 127.0.0.1, as another program would hold the port: its port, or 0.
uint16_t hold_port(int fd, bool reuse) {
  int one = 1;
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 0;
  return ntohs(a.sin_port);
}

// The server closes each connection first, so its side of every connection it served lingers on
// the port for a while after it stopped: a new server takes the port back at once all the same.
// A port another listener holds is still refused, with the bind's own words.
TEST_F(LocalApi, ARestartRightAfterServingTakesThePortBack) {
  key = new_key();
  const uint16_t port = server->port();
  const std::string none = R"({"error":"No server folder selected in the app."})";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(bearer(), "/status").body, none);
  server.reset();
  server = std::make_unique<LocalApiServer>(*app, port);
  const Status again = server->start();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(get(bearer(), "/status").body, none);

  for (bool reuse : {false, true}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const uint16_t held = hold_port(fd, reuse);
    ASSERT_NE(held, 0) << std::strerror(errno);
    LocalApiServer second(*app, held);
    const Status s = second.start();
    ASSERT_FALSE(s.ok()) << "started beside a listener " << (reuse ? "with" : "without") << " address reuse";
    EXPECT_EQ(s.error(), "Address already in use");
    ::close(fd);
  }
}

// The selected folder, held on its first call until the test lets it go.
struct HeldFolder {
  std::mutex mu;
  std::condition_variable changed;
  int calls = 0;
  bool released = false;
};
HeldFolder held_folder;
Result<std::optional<std::string>> held_saved_folder() {
  std::unique_lock lock(held_folder.mu);
  if (++held_folder.calls == 1) {
    held_folder.changed.notify_all();
    held_folder.changed.wait(lock, [] { return held_folder.released; });
  }
  return std::optional<std::string>();
}

// The API's one thread serves its connections side by side and never runs a command's body: a
// body that waits holds its own request only.
TEST_F(LocalApi, ACommandThatWaitsHoldsOnlyItsOwnRequest) {
  key = new_key();
  CommandRegistry reg;
  bind_command<&held_saved_folder>(CommandBinder::any_owner(reg), "get_saved_server_folder");
  // Installed before the API's thread starts, which then reads it.
  server.reset();
  install_command_registry(*app, reg);
  start();
  const std::string none = R"({"error":"No server folder selected in the app."})";
  Reply first;
  std::thread held([&] { first = get(bearer(), "/status"); });
  {
    std::unique_lock lock(held_folder.mu);
    held_folder.changed.wait(lock, [] { return held_folder.calls >= 1; });
  }
  auto r = get(bearer(), "/status");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, none);
  {
    std::lock_guard lock(held_folder.mu);
    held_folder.released = true;
    held_folder.changed.notify_all();
  }
  held.join();
  EXPECT_EQ(first.status, 400);
  EXPECT_EQ(first.body, none);
  server.reset();
}

// A store that counts its reads.
struct CountingStore final : CredentialStore {
  std::unique_ptr<CredentialStore> inner = make_memory_credential_store();
  std::atomic<int> reads{0};
  std::atomic<bool> broken{false};  // every read fails, as a keyring that can't be reached
  SecretResult get(std::string_view account) override {
    ++reads;
    if (broken) return err(std::string(test::BrokenKeyring::kError));
    return inner->get(account);
  }
  Status set(std::string_view account, std::string_view secret) override { return inner->set(account, secret); }
  Status remove(std::string_view account) override { return inner->remove(account); }
};

// A request without a key of the right form is refused before the store is asked (so a script
// without the key never waits on the keyring, nor brings its prompt up); the key, once read, is
// kept: the store is read once however many requests carry it, and a new key replaces it at once.
TEST(LocalApiKeyring, TheKeyIsReadOnlyForAKeyedRequestAndThenKept) {
  test::TempDir dir;
  CountingStore store;
  App app(AppOptions{dir.path(), false, 1, &store});
  install_command_registry(app, command_registry());
  LocalApiServer server(app, 0);
  ASSERT_TRUE(server.start().ok());
  const std::string key(64, 'c');
  const std::string unauthorized = R"({"error":"Missing or invalid Authorization header."})";
  for (const std::string& h :
       {std::string(), std::string("-H 'Authorization: Bearer x'"),
        "-H " + test::quoted("Authorization: Bearer " + std::string(63, 'c')),
        "-H " + test::quoted("Authorization: Bearer " + std::string(64, 'C')),
        "-H " + test::quoted("Authorization: bearer " + key), "-H " + test::quoted("Authorization: Bearer  " + key)}) {
    for (const char* path : {"/status", "/nowhere"}) {
      auto r = curl(server.port(), h, path);
      EXPECT_EQ(r.status, 401) << h << " " << path;
      EXPECT_EQ(r.body, unauthorized) << h << " " << path;
    }
  }
  EXPECT_EQ(store.reads, 0);

  ASSERT_TRUE(store.set("local_api_key", key).ok());
  const std::string none = R"({"error":"No server folder selected in the app."})";
  for (int i = 0; i < 5; ++i) {
    auto r = curl(server.port(), "-H " + test::quoted("Authorization: Bearer " + key), "/status");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, none);
  }
  // A key that differs from the stored one anywhere, in its last digit alone too, opens nothing.
  for (const std::string& other : {std::string(64, 'd'), std::string(63, 'c') + "d", "d" + std::string(63, 'c')}) {
    auto wrong = curl(server.port(), "-H " + test::quoted("Authorization: Bearer " + other), "/status");
    EXPECT_EQ(wrong.status, 401) << other;
  }
  EXPECT_EQ(store.reads, 1);

  auto made = test::call(app, command_registry(), "regenerate_local_api_key");
  ASSERT_TRUE(made.ok) << made.payload;
  const std::string fresh = Json::parse(made.payload).get<std::string>();
  EXPECT_EQ(curl(server.port(), "-H " + test::quoted("Authorization: Bearer " + key), "/status").status, 401);
  EXPECT_EQ(curl(server.port(), "-H " + test::quoted("Authorization: Bearer " + fresh), "/status").body, none);
  EXPECT_EQ(store.reads, 1);
}

// A key replaced or removed outside the program stops opening the API without a restart: past the
// refresh age the store is read again behind a request's answer (which the kept key still gives),
// past the limit a request waits for that read.
TEST(LocalApiKeyring, AKeyChangedOutsideTheProgramStopsOpeningTheApi) {
  test::TempDir dir;
  CountingStore store;
  App app(AppOptions{dir.path(), false, 1, &store});
  install_command_registry(app, command_registry());
  LocalApiServer server(app, 0);
  ASSERT_TRUE(server.start().ok());
  const std::string first(64, '1'), second(64, '2'), third(64, '3');
  auto status = [&](const std::string& key) {
    return curl(server.port(), "-H " + test::quoted("Authorization: Bearer " + key), "/status").status;
  };
  ASSERT_TRUE(store.set("local_api_key", first).ok());
  EXPECT_EQ(status(first), 400);  // no server selected: the key opened the API
  set_local_api_key_ages_for_tests(app, {.refresh = std::chrono::milliseconds(0), .limit = std::chrono::hours(1)});

  ASSERT_TRUE(store.set("local_api_key", second).ok());
  EXPECT_TRUE(test::wait_until([&] { return status(first) == 401; }, std::chrono::seconds(30)));
  EXPECT_EQ(status(second), 400);
  ASSERT_TRUE(store.remove("local_api_key").ok());
  const std::string none = R"({"error":"No API key has been generated yet - open Settings in the app first."})";
  EXPECT_TRUE(test::wait_until(
      [&] {
        return curl(server.port(), "-H " + test::quoted("Authorization: Bearer " + second), "/status").body == none;
      },
      std::chrono::seconds(30)));

  // Past the limit, the request itself waits for the read: the first one after a change sees it.
  set_local_api_key_ages_for_tests(app, {.refresh = std::chrono::hours(1), .limit = std::chrono::milliseconds(0)});
  ASSERT_TRUE(store.set("local_api_key", third).ok());
  EXPECT_EQ(status(third), 400);
  ASSERT_TRUE(store.set("local_api_key", first).ok());
  EXPECT_EQ(status(third), 401);
  EXPECT_EQ(status(first), 400);
  // A store that can't be read keeps the key it gave: nothing says it was removed.
  store.broken = true;
  const int before = store.reads;
  EXPECT_EQ(status(first), 400);
  EXPECT_EQ(status(third), 401);
  EXPECT_GT(store.reads, before);
}

// A kept key answers a request with no wait at all: the check is done within the step of the loop
// that began it, as a request refused at once for a key of the wrong form is.
TEST(LocalApiKeyring, AKeptKeyAnswersWithoutAWait) {
  test::TempDir dir;
  App app(AppOptions{dir.path(), true, 1});
  const std::string key(64, 'a');
  keep_local_api_key(app, key);
  struct Checked {
    bool at_once = false;
    std::optional<LocalApiReply> refusal;
  };
  auto check = [&](const std::optional<std::string>& authorization) {
    Checked out;
    bool done = false;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
          out.refusal = co_await check_local_api_key(app, authorization);
          done = true;
        },
        asio::detached);
    io.run_one();  // the step that begins the check
    out.at_once = done;
    io.run();
    EXPECT_TRUE(done);
    return out;
  };
  const Checked refused = check("Bearer x");
  ASSERT_TRUE(refused.refusal);
  EXPECT_EQ(refused.refusal->status, 401u);
  EXPECT_TRUE(refused.at_once);
  const Checked kept = check("Bearer " + key);
  EXPECT_FALSE(kept.refusal);
  EXPECT_TRUE(kept.at_once);
  const Checked other = check("Bearer " + std::string(64, 'b'));
  ASSERT_TRUE(other.refusal);
  EXPECT_EQ(other.refusal->status, 401u);
  EXPECT_TRUE(other.at_once);
}

TEST(LocalApiKeyring, AnUnusableStoreIsA500AndAPortInUseIsReported) {
  test::TempDir dir;
  test::BrokenKeyring keyring;
  App app(AppOptions{dir.path(), false, 1, &keyring});
  LocalApiServer server(app, 0);
  ASSERT_TRUE(server.start().ok());
  auto r = curl(server.port(), "-H " + test::quoted("Authorization: Bearer " + std::string(64, '0')), "/status");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, Json({{"error", std::string(test::BrokenKeyring::kError)}}).dump());
  // The page's commands answer the store's failure as one, never as "no key".
  for (const char* command : {"get_local_api_key", "regenerate_local_api_key"}) {
    auto answer = test::call(app, command_registry(), command);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.payload, test::BrokenKeyring::kError) << command;
  }

  // A second API on the same port: one line on standard error, and the port command tells why.
  AppOptions o{dir.path(), true, 1};
  o.local_api_port = server.port();
  App second(o);
  testing::internal::CaptureStderr();
  run_local_api_server(second);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "Local API server failed to start on port " + std::to_string(server.port()) + ": ";
  EXPECT_TRUE(err.starts_with(line)) << err;
  auto port = test::call(second, command_registry(), "get_local_api_port");
  EXPECT_FALSE(port.ok);
  EXPECT_TRUE(port.payload.starts_with(line)) << port.payload;
  App third(AppOptions{dir.path(), true, 1});
  EXPECT_EQ(test::call(third, command_registry(), "get_local_api_port").payload, "39271");
}

struct LocalApiServer_ : test::FakeServerTest {};

TEST_F(LocalApiServer_, StatusCommandStopAndRestartOfTheSelectedServer) {
  LocalApiServer server(*app, 0);
  ASSERT_TRUE(server.start().ok());
  auto k = call("regenerate_local_api_key", Json::object());
  const std::string auth = "-H " + test::quoted("Authorization: Bearer " + Json::parse(k.payload).get<std::string>());
  const std::string f = make_server("api");
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);

  auto status = curl(server.port(), auth, "/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body,
            Json({{"folder", f}, {"platform", "Vanilla"}, {"running", false}, {"version", nullptr}}).dump());
  EXPECT_TRUE(status.body.starts_with("{\"folder\":")) << status.body;

  auto start = curl(server.port(), auth + " -X POST", "/start");
  EXPECT_EQ(start.body, R"({"ok":true})");
  ASSERT_TRUE(ready(f));
  auto said = curl(server.port(), auth + " -X POST --data-binary '{\"command\":\"say from api\"}'", "/command");
  EXPECT_EQ(said.status, 200);
  EXPECT_EQ(said.body, R"({"ok":true,"response":""})");
  EXPECT_TRUE(test::wait_until([&] { return lines_with(f, "[Rcon] from api") == 1; }));
  EXPECT_NE(curl(server.port(), auth, "/status").body.find("\"running\":true"), std::string::npos);

  auto restart = curl(server.port(), auth + " -X POST", "/restart");
  EXPECT_EQ(restart.body, R"({"ok":true})");
  ASSERT_TRUE(ready(f, 2));
  EXPECT_FALSE(consume_remote_stop(app->state(), f).value());  // a restart is seen as one

  auto stop = curl(server.port(), auth + " -X POST", "/stop");
  EXPECT_EQ(stop.body, R"({"ok":true})");
  ASSERT_TRUE(stopped(f));
  EXPECT_TRUE(consume_remote_stop(app->state(), f).value());  // not a crash for the page
  auto again = curl(server.port(), auth + " -X POST", "/stop");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, R"({"error":"Server is not running"})");
}

// A line break in a console command would reach the console as a second command and forge a log
// line (which the page's join and leave reading trusts): neither the page nor the API passes one on.
TEST_F(LocalApiServer_, ConsoleLinesWithLineBreaksAreRefusedFromEveryFrontEnd) {
  LocalApiServer server(*app, 0);
  ASSERT_TRUE(server.start().ok());
  auto k = call("regenerate_local_api_key", Json::object());
  const std::string auth = "-H " + test::quoted("Authorization: Bearer " + Json::parse(k.payload).get<std::string>());
  const std::string f = make_server("forge");
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));

  const std::string line_break = "Console commands can't contain line breaks.";
  const std::pair<std::string, std::string> cases[] = {
      {"say hi\nop Mallory", line_break},
      {"say hi\rop Mallory", line_break},
      {"say hi\r\nop Mallory", line_break},
      {std::string("say hi\0op Mallory", 17), "The text can't contain a NUL character."},
  };
  const fs::path body = dir.path() / "body.json";
  for (const auto& [line, error] : cases) {
    auto page = call("send_server_command", {{"folder", f}, {"command", line}});
    EXPECT_FALSE(page.ok) << Json(line).dump();
    EXPECT_EQ(page.payload, error);
    std::ofstream(body) << Json({{"command", line}}).dump();
    auto api = curl(server.port(), auth + " -X POST --data-binary @" + test::quoted(body), "/command");
    EXPECT_EQ(api.status, 400) << Json(line).dump();
    EXPECT_EQ(api.body, Json({{"error", error}}).dump());
  }
  EXPECT_EQ(command(f, "say after"), "");
  EXPECT_TRUE(test::wait_until([&] { return lines_with(f, "[Rcon] after") == 1; }));
  EXPECT_EQ(lines_with(f, "Mallory"), 0u);
}

}  // namespace
}  // namespace kw
