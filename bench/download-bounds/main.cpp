// Downloads that never end: a server jar served without end at --rate MB a second (default 16) and
// one that trickles 2 bytes a second, each fetched with download_with_progress as server creation
// fetches a jar, under the program's own limits, both at once. For each: the most bytes it had on
// disk at a time and the seconds to its answer, or "none" when no answer came within --give-up
// seconds (default 300; the service then hangs up). Each answer is printed before the last line:
//   endless_mb=A endless_s=B trickle_bytes=C trickle_s=D
// The temporary folder is removed at the end.
//
//   build/bench/download-bounds [--rate MB] [--give-up S]
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "lib/app.h"
#include "server_creation/download.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One loopback service that answers its first request with a chunked body of `piece` bytes every
// `interval`, without end, until the client leaves or it is told to stop.
class EndlessService {
 public:
  EndlessService(size_t piece, std::chrono::microseconds interval) : piece_(piece), interval_(interval) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 4) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::fprintf(stderr, "download-bounds bench: cannot listen on loopback: %s\n", std::strerror(errno));
      std::exit(2);
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessService() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/server.jar"; }
  void stop() { stop_ = true; }

 private:
  bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_)
      if (::poll(&p, 1, 100) > 0) return true;
    return false;
  }

  void serve() {
    if (!wait_readable(listen_fd_)) return;
    const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && wait_readable(conn)) {
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, size_t(n));
    }
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/java-archive\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece_);
    const std::string chunk = size_line + std::string(piece_, 'j') + "\r\n";
    bool open = send_all(conn, head);
    auto next = Clock::now();
    while (open && !stop_) {
      open = send_all(conn, chunk);
      next += interval_;
      std::this_thread::sleep_until(next);
    }
    ::close(conn);
  }

  bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty() && !stop_) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
    }
    return bytes.empty();
  }

  size_t piece_;
  std::chrono::microseconds interval_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Answer {
  double seconds = 0;
  std::string outcome;
};

kw::Task<void> fetch(kw::App& app, std::string url, fs::path file, std::promise<Answer>& done) {
  const auto t0 = Clock::now();
  kw::Status s = co_await kw::download_with_progress(app, url, file, "Server jar");
  done.set_value({std::chrono::duration<double>(Clock::now() - t0).count(), s.ok() ? "done" : s.error()});
}

uint64_t bytes_in(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto size = it->file_size(ec);
    if (!ec) total += size;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  double rate_mb = 16;
  double give_up_s = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--rate") rate_mb = std::atof(argv[i + 1]);
    else if (flag == "--give-up") give_up_s = std::atof(argv[i + 1]);
  }
  const fs::path root = fs::temp_directory_path() / ("kw-bench-download-" + std::to_string(::getpid()));
  const fs::path endless_dir = root / "endless", trickle_dir = root / "trickle";
  fs::create_directories(endless_dir);
  fs::create_directories(trickle_dir);

  const size_t piece = 64 * 1024;
  EndlessService endless(piece, std::chrono::microseconds(int64_t(double(piece) / (rate_mb * 1e6) * 1e6)));
  EndlessService trickle(2, std::chrono::seconds(1));
  std::optional<Answer> endless_answer, trickle_answer;
  uint64_t endless_peak = 0, trickle_peak = 0;
  {
    kw::App app(kw::AppOptions{root / "data", true, 2});
    std::promise<Answer> endless_done, trickle_done;
    auto endless_future = endless_done.get_future(), trickle_future = trickle_done.get_future();
    app.runtime().spawn(fetch(app, endless.url(), endless_dir / "server.jar", endless_done));
    app.runtime().spawn(fetch(app, trickle.url(), trickle_dir / "server.jar", trickle_done));

    const auto give_up =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(give_up_s));
    auto settled = [](std::future<Answer>& f, std::optional<Answer>& out) {
      if (!out && f.wait_for(std::chrono::seconds(0)) == std::future_status::ready) out = f.get();
    };
    while (Clock::now() < give_up && (!endless_answer || !trickle_answer)) {
      if (!endless_answer) endless_peak = std::max(endless_peak, bytes_in(endless_dir));
      if (!trickle_answer) trickle_peak = std::max(trickle_peak, bytes_in(trickle_dir));
      settled(endless_future, endless_answer);
      settled(trickle_future, trickle_answer);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // What has not answered by now is let go: the services hang up, and the answers that follow are
    // not counted.
    endless.stop();
    trickle.stop();
    if (!endless_answer) endless_future.wait();
    if (!trickle_answer) trickle_future.wait();
  }
  auto said = [](const char* what, const std::optional<Answer>& a) {
    if (a) std::printf("%s: %.1f s: %s\n", what, a->seconds, a->outcome.c_str());
    else std::printf("%s: no answer\n", what);
  };
  said("endless", endless_answer);
  said("trickle", trickle_answer);
  std::error_code ec;
  fs::remove_all(root, ec);
  auto seconds = [](const std::optional<Answer>& a) { return a ? std::to_string(a->seconds) : std::string("none"); };
  std::printf("endless_mb=%.1f endless_s=%s trickle_bytes=%llu trickle_s=%s\n", double(endless_peak) / 1e6,
              seconds(endless_answer).c_str(), static_cast<unsigned long long>(trickle_peak),
              seconds(trickle_answer).c_str());
  return 0;
}
