/*
 * Gives RCON tests something to talk to: threads that run coroutines, raw loopback sockets that
 * build and parse packets by hand, and a Java child process. A Peer hands each accepted connection
 * to the test's script as a PeerConn, and the script answers with packets built by rcon_packet.
 * FakeServer spawns the jar in a folder with its settings files and watches its output to learn
 * when RCON listens. Threads are joined and the child is killed in the destructors, so a Peer
 * whose script never returns blocks the test there.
 */
#pragma once
// Test helpers of the RCON tests: an io_context on its own threads, scripted RCON peers on
// loopback, and the fake game server run as a child process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/runtime.h"
#include "support/java.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace kw::test {

// An io_context run by its own threads until the object goes.
class IoThreads {
 public:
  // The guard counts as outstanding work; without it run() would return at once on an idle
  // io_context and the threads would end before the first task came.
  explicit IoThreads(int threads) : guard_(io_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~IoThreads() {
    // Dropping the guard lets run() end when idle, and stop() ends it even with tasks pending.
    // Those are not resumed, so wait for the future from start() first if a task must finish. The
    // joins come before io_ is destroyed.
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& io() { return io_; }

  // Runs the task there and waits for its value.
  template <class T>
  T run(Task<T> task) {
    return run_task(io_.get_executor(), std::move(task));
  }
  std::future<void> start(Task<void> task) {
    // Shared, because start() returns while the coroutine is still running and must keep the
    // promise alive to its end.
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    asio::co_spawn(io_, finish(std::move(task), done), asio::detached);
    return f;
  }

 private:
  static Task<void> finish(Task<void> task, std::shared_ptr<std::promise<void>> done) {
    co_await std::move(task);
    // Not reached if the task throws; the promise then dies unset and the future reports a broken
    // promise.
    done->set_value();
  }
  // Declared before guard_, whose initialiser needs its executor.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

struct PeerPacket {
  int32_t id = 0;
  int32_t type = 0;
  std::string body;
  bool operator==(const PeerPacket&) const = default;
};

inline std::string rcon_packet(int32_t id, int32_t type, std::string_view body) {
  std::string out;
  auto put = [&](int32_t v) {
    // Lowest byte first: 14 goes out as 0E 00 00 00. The cast to unsigned keeps the shifts well
    // defined for negative ids.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  };
  // The length leaves out its own four bytes: 4 for the id, 4 for the type, the body and 2 closing
  // zero bytes. For "list" it is 14, and 18 bytes are sent.
  put(static_cast<int32_t>(body.size() + 10));
  put(id);
  put(type);
  out.append(body);
  out.append(2, '\0');
  return out;
}

// One accepted connection of a peer, with blocking reads (5 s at most each).
class PeerConn {
 public:
  // Takes over the descriptor, which the destructor closes.
  explicit PeerConn(int fd) : fd_(fd) {
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~PeerConn() { ::close(fd_); }

  // The next packet, or none at the end of the stream.
  std::optional<PeerPacket> read() {
    unsigned char head[12];
    // The head is length, id and type. Five seconds without data end the read as well, as a
    // timed-out recv returns -1.
    if (!read_exact(head, 12)) return std::nullopt;
    auto i32 = [&](int at) {
      return static_cast<int32_t>(head[at] | head[at + 1] << 8 | head[at + 2] << 16 |
                                  static_cast<uint32_t>(head[at + 3]) << 24);
    };
    PeerPacket p{i32(4), i32(8), {}};
    const int32_t len = i32(0);
    // Fewer than 10 bytes can't hold id, type and the two zero bytes. The upper bound, 1 MiB, is
    // checked before the buffer is allocated.
    if (len < 10 || len > 1 << 20) return std::nullopt;
    // Id and type are already read, so 8 of the counted bytes are gone: for "list", 14 - 8 = 6,
    // the body and its two zero bytes.
    std::string rest(static_cast<size_t>(len) - 8, '\0');
    if (!read_exact(rest.data(), rest.size())) return std::nullopt;
    p.body = rest.substr(0, rest.size() - 2);
    return p;
  }
  void send(int32_t id, int32_t type, std::string_view body) { send_raw(rcon_packet(id, type, body)); }
  // False once the client has gone.
  bool send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
      // end the whole test process. send() may take only part of the bytes, hence the loop.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Reads and drops everything until the client closes.
  void read_until_closed() {
    char buf[4096];
    while (::recv(fd_, buf, sizeof buf, 0) > 0) {
    }
  }

 private:
  bool read_exact(void* out, size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  int fd_;
};

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// A TCP port on 127.0.0.1 that nothing listens on right now.
inline uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel choose; getsockname then tells which port it took.
  sockaddr_in a = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Tries a bind and lets go at once, so the port is tested but not reserved.
inline bool port_is_free(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A scripted peer: listens on 127.0.0.1 and runs the script for every connection, each on a
// thread of its own.
class Peer {
 public:
  using Script = std::function<void(PeerConn&)>;
  // The socket is listening before the constructor returns, so a client can connect straight away
  // even if the acceptor thread hasn't run yet.
  explicit Peer(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        // The acceptor's way out: the destructor shuts the socket down, which makes accept() fail.
        if (c < 0) return;
        ++connections_;
        std::lock_guard l(mu_);
        workers_.emplace_back([this, c] {
          // Lives on the worker's stack, so the connection closes as soon as the script returns.
          PeerConn conn(c);
          script_(conn);
        });
      }
    });
  }
  ~Peer() {
    ::shutdown(fd_, SHUT_RDWR);
    // Joined before the descriptor is closed, so accept() can't be using a number that has been
    // given out again. After this no worker is added, and the loop below meets them all.
    acceptor_.join();
    ::close(fd_);
    std::lock_guard l(mu_);
    for (auto& w : workers_) w.join();
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  Script script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::list<std::thread> workers_;
};

// The fake game server (tests/fake-server) as a child process in a folder of its own.
class FakeServer {
 public:
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  FakeServer() : folder_(dir_.path()) {}
  explicit FakeServer(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~FakeServer() { stop(); }

  static std::filesystem::path jar() {
    // The environment variable, when set, wins over the path compiled in under the same name.
    const char* env = std::getenv("KW_BINARY_DIR");
    return std::filesystem::path(env ? env : KW_BINARY_DIR) / "tests" / "fake-server.jar";
  }
  bool available() const { return std::filesystem::exists(jar()) && !system_java().empty(); }
  std::string why_unavailable() const {
    return "needs java on PATH and " + jar().string() + " (build the target fake_server_jar)";
  }
  const std::filesystem::path& folder() const { return folder_; }

  // A game port whose RCON port (game port + 10) is free as well.
  static uint16_t free_game_port() {
    for (;;) {
      uint16_t p = free_port();
      // 65525 is the highest game port whose RCON port still fits: 65525 + 10 = 65535.
      if (p <= 65525 && port_is_free(static_cast<uint16_t>(p + 10))) return p;
    }
  }

  // Writes server.properties (server-port and rcon.port on free ports, then `props`) and
  // fake-server.properties, and launches.
  bool start(const Pairs& props, const Pairs& fake_props = {}) {
    uint16_t game = free_game_port();
    std::ofstream sp(folder_ / "server.properties");
    sp << "server-port=" << game << "\nrcon.port=" << game + 10 << "\n";
    for (const auto& [k, v] : props) sp << k << "=" << v << "\n";
    // Flushes the settings to disk before the child process reads them.
    sp.close();
    write_fake_properties(fake_props);
    return launch();
  }
  void write_fake_properties(const Pairs& fake_props) {
    std::ofstream fp(folder_ / "fake-server.properties");
    for (const auto& [k, v] : fake_props) fp << k << "=" << v << "\n";
  }

  // Launches with the folder's files as they are and waits until RCON listens.
  bool launch() {
    const std::string out = (folder_ / "stdout.txt").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Truncating matters on a relaunch: the "RCON running on" line of the previous run would
    // otherwise count as this one's.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, folder_.c_str());
    const std::string jar_path = jar().string();
    std::vector<std::string> args = {system_java().string(), "-XX:-UsePerfData", "-Xmx64m", "-jar", jar_path, "nogui"};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
    // has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Overwrites pid_, so call stop() before launching again or the earlier child is lost track
    // of.
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find("RCON running on") != std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // waitpid has just reaped the child; its number may be reused, so stop() must not signal
        // it.
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // On a timeout pid_ stays set, so that stop() or the destructor still kills the child.
    return false;
  }

  uint16_t rcon_port() const {
    std::ifstream in(folder_ / "server.properties");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("rcon.port=", 0) == 0) return static_cast<uint16_t>(std::stoi(line.substr(10)));
    return 0;
  }
  std::string log() const {
    std::ifstream in(folder_ / "stdout.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Waits for the killed child, so its ports are released on return. A second call does nothing,
  // as pid_ is then -1.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  TempDir dir_;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

}  // namespace kw::test
