// The local automation API beside clients that hold connections without finishing a request: the
// test host runs the API (--local-api-port 0, a key from regenerate_local_api_key, a selected server
// folder), and a keyed GET /status is timed over a fresh connection each time:
//
// - alone, KW_LOCAL_API_SAMPLES times (20 by default);
// - its tail: 200 keyed GET /status one after the other (the key kept since the first), against
//   200 refused at once for a key of the wrong form (401, no key to look at), p50 and p99 of each;
// - then beside 200 idle connections (half never send a byte, half sent half a request line) and 40
//   slow ones that send their header one byte a second, the same number of times, one every 250 ms.
//   The server closes such connections when their header time is up; a thread opens each one it
//   finds closed anew, so all 240 are there throughout.
//
// Last line: status_ms_idle200_slow40=MEDIAN status_ms_idle200_slow40_max=MAX status_ms_alone=MEDIAN
// status_ms_keyed200_p50=P50 status_ms_keyed200_p99=P99 refused_ms_200_p50=P50 refused_ms_200_p99=P99
// Exit status: 0 every answer beside the held connections within a second, 1 not, 2 a figure could
// not be measured.
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "../support/bench.h"

namespace {

using namespace bench;

constexpr int kIdle = 200;
constexpr int kSlow = 40;
constexpr double kGoalMs = 1000;

// The port the test host prints on standard error once its local API listens.
unsigned short read_local_api_port(Child& host) {
  const auto t0 = Clock::now();
  while (ms_since(t0) < 30000) {
    const std::string log = read_file(host.log);
    if (auto at = log.find("local API on port "); at != std::string::npos && log.find('\n', at) != std::string::npos)
      return static_cast<unsigned short>(std::atoi(log.c_str() + at + 18));
    if (!alive(host)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fail("the test host printed no local API port; its output:\n" + read_file(host.log));
}

// One keyed GET /status over a fresh connection: the milliseconds to the whole answer, and its body
// (which must be a 200, or a 401 where `refused`).
double timed_status(unsigned short port, const std::string& key, std::string& body, bool refused = false) {
  const std::string req = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Bearer " + key + "\r\n\r\n";
  const auto t0 = Clock::now();
  int fd = connect_loopback(port);
  if (fd < 0) fail("cannot connect to the local API");
  std::string res;
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) res.append(buf, static_cast<size_t>(n));
  }
  const double took = ms_since(t0);
  ::close(fd);
  auto head_end = res.find("\r\n\r\n");
  const char* expected = refused ? "HTTP/1.1 401 " : "HTTP/1.1 200 ";
  if (res.rfind(expected, 0) != 0 || head_end == std::string::npos)
    fail(std::string("no ") + (expected + 9) + "answer to GET /status (after " + std::to_string(took) + " ms): " + res);
  body = res.substr(head_end + 4);
  return took;
}

// The held connections, kept at their number by a thread: a byte a second on each slow one, and a
// new connection in place of each one the server closed.
class Holders {
 public:
  explicit Holders(unsigned short port) : port_(port) {
    for (int i = 0; i < kIdle; ++i) idle_.push_back(open_idle(i));
    for (int i = 0; i < kSlow; ++i) slow_.push_back({open_fd(), 0});
    for (int fd : idle_)
      if (fd < 0) fail("cannot open the idle connections");
    for (auto& s : slow_)
      if (s.fd < 0) fail("cannot open the slow connections");
    keeper_ = std::thread([this] { keep(); });
  }
  ~Holders() {
    done_ = true;
    keeper_.join();
    for (int fd : idle_)
      if (fd >= 0) ::close(fd);
    for (auto& s : slow_)
      if (s.fd >= 0) ::close(s.fd);
  }
  long reopened() const { return reopened_; }

 private:
  struct Slow {
    int fd;
    size_t sent;
  };

  // A held connection, or -1 when none could be opened (tried again on the next round).
  int open_fd() { return connect_loopback(port_); }
  int open_idle(int i) {
    int fd = open_fd();
    if (fd >= 0 && i % 2) ::send(fd, "GET /status HTTP/1.1\r\n", 22, MSG_NOSIGNAL);
    return fd;
  }
  static bool closed(int fd) {
    pollfd p{fd, POLLIN, 0};
    return fd < 0 || ::poll(&p, 1, 0) != 0;
  }
  void keep() {
    static const std::string header = "GET /status HTTP/1.1\r\nX-Slow: " + std::string(4000, 'a');
    auto next_byte = Clock::now();
    while (!done_) {
      for (int i = 0; i < kIdle; ++i)
        if (closed(idle_[i])) {
          if (idle_[i] >= 0) ::close(idle_[i]);
          idle_[i] = open_idle(i);
          ++reopened_;
        }
      const bool drip = Clock::now() >= next_byte;
      if (drip) next_byte += std::chrono::seconds(1);
      for (auto& s : slow_) {
        if (closed(s.fd) || s.sent == header.size()) {
          if (s.fd >= 0) ::close(s.fd);
          s = {open_fd(), 0};
          ++reopened_;
        }
        if (drip && s.fd >= 0 && ::send(s.fd, &header[s.sent], 1, MSG_NOSIGNAL) == 1) ++s.sent;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  unsigned short port_;
  std::vector<int> idle_;
  std::vector<Slow> slow_;
  std::atomic<bool> done_{false};
  std::atomic<long> reopened_{0};
  std::thread keeper_;
};

}  // namespace

int main() {
  int samples = 20;
  if (const char* v = std::getenv("KW_LOCAL_API_SAMPLES")) {
    samples = std::atoi(v);
    if (samples <= 0) fail(std::string("KW_LOCAL_API_SAMPLES must be a positive number, not ") + v);
  }
  const fs::path build = build_folder();
  const fs::path host_program = build / "kettleway-test-host";
  if (!fs::exists(host_program)) fail(host_program.string() + " is missing: build the target kettleway-test-host");
  const fs::path tmp = make_temp_folder("local-api");
  Child host =
      spawn_child(host_program, {"--data-dir", (tmp / "data").string(), "--memory-secrets", "--local-api-port", "0"},
                  tmp / "host", true);
  const HostAddress address = read_host_address(host);
  const unsigned short port = read_local_api_port(host);

  auto key = post(address, "regenerate_local_api_key", "{}");
  if (!key || key->status != 200) fail("regenerate_local_api_key failed");
  const std::string api_key = nlohmann::json::parse(key->body).get<std::string>();
  // A server folder to report on, selected as the page selects one.
  const fs::path folder = tmp / "server";
  fs::create_directories(folder);
  std::ofstream(folder / "server.jar") << "";
  auto selected = post(address, "set_saved_server_folder", nlohmann::json({{"folder", folder.string()}}).dump());
  if (!selected || selected->status != 200)
    fail("set_saved_server_folder failed: " + (selected ? selected->body : std::string("no answer")));

  std::string body;
  std::vector<double> alone;
  for (int i = 0; i < samples; ++i) alone.push_back(timed_status(port, api_key, body));
  constexpr int kTail = 200;
  std::vector<double> keyed, refused;
  std::string refused_body;
  for (int i = 0; i < kTail; ++i) keyed.push_back(timed_status(port, api_key, body));
  for (int i = 0; i < kTail; ++i) refused.push_back(timed_status(port, "not-a-key", refused_body, true));
  std::vector<double> held;
  long reopened = 0;
  {
    Holders holders(port);
    for (int i = 0; i < samples; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      held.push_back(timed_status(port, api_key, body));
    }
    reopened = holders.reopened();
  }
  const std::string stopped = stop_child(host);
  std::error_code ec;
  fs::remove_all(tmp, ec);

  const double held_max = *std::max_element(held.begin(), held.end());
  const double held_median = percentile(held, 50);
  const double alone_median = percentile(alone, 50);
  std::printf("GET /status answered %s\n", body.c_str());
  std::printf(
      "%d samples each; beside %d idle and %d slow connections (%ld reopened after the server closed them): "
      "median %.2f ms, max %.2f ms; alone: median %.2f ms; test host stopped: %s\n",
      samples, kIdle, kSlow, reopened, held_median, held_max, alone_median, stopped.c_str());
  const double keyed_p50 = percentile(keyed, 50), keyed_p99 = percentile(keyed, 99);
  const double refused_p50 = percentile(refused, 50), refused_p99 = percentile(refused, 99);
  std::printf(
      "tail: %d keyed GET /status p50 %.2f ms p99 %.2f ms; %d refused at once (401) p50 %.2f ms p99 %.2f ms; "
      "p99 ratio keyed/refused %.2f\n",
      kTail, keyed_p50, keyed_p99, kTail, refused_p50, refused_p99, keyed_p99 / refused_p99);
  const bool met = held_max < kGoalMs;
  std::printf("goal: every answer beside them under %.0f ms %s\n", kGoalMs, met ? "met" : "MISSED");
  std::printf(
      "status_ms_idle200_slow40=%.2f status_ms_idle200_slow40_max=%.2f status_ms_alone=%.2f "
      "status_ms_keyed200_p50=%.2f "
      "status_ms_keyed200_p99=%.2f refused_ms_200_p50=%.2f refused_ms_200_p99=%.2f\n",
      held_median, held_max, alone_median, keyed_p50, keyed_p99, refused_p50, refused_p99);
  return met ? 0 : 1;
}
