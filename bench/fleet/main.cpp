// The core supervising many game servers at once: the test host with N fake game servers running
// (N = 1, 5, 20; KW_FLEET_SERVERS overrides the list), each writing 1,000 log lines a second with a
// player joining and leaving (the fake server's log_rate switch). While they run, one client per
// server calls what the page's 1.5 s polling loop calls for a running server (get_saved_server_folder,
// is_server_running, is_restarting, read_server_log from the last offset), one call after the
// other, 1.5 s after each round ended, over a kept-alive connection, and times each call.
//
// Over a window of KW_FLEET_SECONDS (30 by default) after every server is up: the core's CPU time
// (% of one core) and its resident memory at the end, the calls' p50 and p99, and the log lines
// lost: the slots a client never read, up to the last one it read (each line of the rate is
// numbered), and the slots missing inside the core's console capture of each server.
// A fresh test host and fresh folders for each N.
// Last line: servers=20 core_cpu_percent=X core_rss_mb=Y call_p99_ms=Z lost_lines=W (one such line
// per N, the largest last). Exit status: 0 goals met at the largest N, 1 a goal missed, 2 a figure
// could not be measured.
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "../support/bench.h"

namespace {

using namespace bench;
using nlohmann::json;

constexpr int kLineRate = 1000;
constexpr int kPollIntervalMs = 1500;
constexpr double kCpuGoalPercent = 100;
constexpr double kRssGoalMb = 100;
constexpr double kCallP99GoalMs = 20;

std::string json_text(const json& j) { return j.dump(); }

unsigned short free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    fail("no free port");
  ::close(fd);
  return ntohs(a.sin_port);
}

// Which slot of the rate a line holds, given the next slot expected: "Steady line N" is slot N;
// the join comes at every hundredth slot and the leave fifty slots later, so theirs is the next such
// slot. Zero for any other line (the server's own).
uint64_t slot_of(std::string_view line, uint64_t next) {
  auto at = line.find("]: ");
  if (at == std::string_view::npos) return 0;
  std::string_view msg = line.substr(at + 3);
  if (msg.rfind("Steady line ", 0) == 0) return std::strtoull(std::string(msg.substr(12)).c_str(), nullptr, 10);
  uint64_t phase;
  if (msg == "Walker joined the game") phase = 0;
  else if (msg == "Walker left the game") phase = 50;
  else return 0;
  uint64_t s = next - next % 100 + phase;
  return s < next ? s + 100 : s;
}

// The slots of one server as a reader sees them, in order.
struct Tally {
  uint64_t next = 1;  // the slot expected next
  uint64_t lost = 0, repeated = 0, read = 0;
  void see(std::string_view line) {
    uint64_t s = slot_of(line, next);
    if (s == 0) return;
    ++read;
    if (s < next) {
      ++repeated;
      return;
    }
    lost += s - next;
    next = s + 1;
  }
};

struct Server {
  fs::path folder;
  std::string folder_arg;  // {"folder": …}
  Tally log;               // through read_server_log
  uint64_t offset = 0;
  double rate = 0;  // lines a second the server wrote while timed, as its reader saw them
};

struct Calls {
  std::mutex mu;
  std::map<std::string, std::vector<double>> ms;  // command → each call's time
  std::atomic<int> failures{0};
  void add(const std::string& command, double took) {
    std::lock_guard lock(mu);
    ms[command].push_back(took);
  }
};

// One round of the page's loop for a running server.
void poll_once(Connection& conn, Server& s, Calls& calls, bool timed) {
  auto timed_call = [&](const char* command, const std::string& body) -> std::optional<Reply> {
    const auto t0 = Clock::now();
    auto r = conn.call(command, body);
    if (timed) calls.add(command, ms_since(t0));
    if (!r || r->status != 200) {
      ++calls.failures;
      return std::nullopt;
    }
    return r;
  };
  timed_call("get_saved_server_folder", "{}");
  timed_call("is_server_running", s.folder_arg);
  timed_call("is_restarting", s.folder_arg);
  json args = {{"folder", s.folder.string()}, {"offset", s.offset}};
  if (auto r = timed_call("read_server_log", json_text(args))) {
    json chunk = json::parse(r->body, nullptr, false);
    if (!chunk.is_object() || !chunk.contains("lines") || !chunk.contains("next_offset")) {
      ++calls.failures;
      return;
    }
    for (const auto& line : chunk["lines"]) s.log.see(line.get_ref<const std::string&>());
    s.offset = chunk["next_offset"].get<uint64_t>();
  }
}

json call_or_fail(const HostAddress& host, const char* command, const json& args, const Child& child) {
  auto r = post(host, command, json_text(args));
  if (!r || r->status != 200)
    fail(std::string(command) + " failed: " + (r ? r->body : "no answer") + "; the host's output:\n" +
         read_file(child.log));
  return json::parse(r->body, nullptr, false);
}

struct RoundFigures {
  int servers = 0;
  double cpu_percent = 0, rss_mb = 0, p50_ms = 0, p99_ms = 0, max_ms = 0;
  uint64_t lost = 0, capture_lost = 0, read = 0, repeated = 0;
  double min_rate = 0;
  int failures = 0;
  std::string per_command;
};

RoundFigures run_round(int n, double seconds, const fs::path& jar, const fs::path& host_program, const fs::path& root) {
  fs::create_directories(root);
  Child host =
      spawn_child(host_program, {"--data-dir", (root / "data").string(), "--memory-secrets"}, root / "host-home", true);
  const HostAddress address = read_host_address(host);

  std::vector<Server> servers(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Server& s = servers[static_cast<size_t>(i)];
    s.folder = root / ("server-" + std::to_string(i + 1));
    fs::create_directories(s.folder);
    fs::copy_file(jar, s.folder / "server.jar");
    std::ofstream(s.folder / "eula.txt") << "eula=true\n";
    std::ofstream(s.folder / "server.properties") << "server-port=" << free_port() << "\n";
    std::ofstream(s.folder / "fake-server.properties") << "log_rate=" << kLineRate << "\n";
    s.folder_arg = json_text(json{{"folder", s.folder.string()}});
    call_or_fail(address, "set_saved_server_folder", {{"folder", s.folder.string()}}, host);
    call_or_fail(address, "set_server_ram_mb", {{"folder", s.folder.string()}, {"ramMb", 256}}, host);
  }
  for (auto& s : servers) call_or_fail(address, "start_server", {{"folder", s.folder.string()}}, host);
  const auto boot = Clock::now();
  for (auto& s : servers) {
    while (read_file(s.folder / "logs" / "latest.log").find("Done (") == std::string::npos) {
      if (ms_since(boot) > 180000) fail("a server did not finish starting within 180 s: " + s.folder.string());
      if (!alive(host)) fail("the test host ended; its output:\n" + read_file(host.log));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The clients poll from the start (reading the log from its beginning, as the page does); the
  // window opens once their first rounds are done and every server has run for a few seconds.
  Calls calls;
  std::atomic<bool> timing{false}, stop{false};
  std::vector<std::thread> clients;
  for (auto& s : servers) {
    clients.emplace_back([&, sp = &s] {
      Connection conn(address);
      uint64_t slot_at_start = 0;
      Clock::time_point started_at;
      bool started = false;
      while (!stop) {
        const auto round = Clock::now();
        const bool timed = timing;
        poll_once(conn, *sp, calls, timed);
        if (timed && !started) {
          // The rate is counted from the lines this read found to those the last read finds.
          slot_at_start = sp->log.next;
          started_at = Clock::now();
          started = true;
        }
        while (!stop && ms_since(round) < kPollIntervalMs + 0.0)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      poll_once(conn, *sp, calls, false);  // what is left, read once more
      if (started) sp->rate = double(sp->log.next - slot_at_start) / (ms_since(started_at) / 1000.0);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const long hz = ::sysconf(_SC_CLK_TCK);
  auto begin = read_usage(host.pid);
  const auto window = Clock::now();
  timing = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  timing = false;
  auto end = read_usage(host.pid);
  const double window_s = ms_since(window) / 1000.0;
  stop = true;
  for (auto& t : clients) t.join();
  if (!begin || !end) fail("the test host ended during the window; its output:\n" + read_file(host.log));

  RoundFigures f;
  f.servers = n;
  f.cpu_percent = 100.0 * double(end->ticks - begin->ticks) / double(hz) / window_s;
  f.rss_mb = end->rss_mb;
  f.failures = calls.failures;
  f.min_rate = 1e12;
  for (auto& s : servers) {
    f.lost += s.log.lost;
    f.read += s.log.read;
    f.repeated += s.log.repeated;
    f.min_rate = std::min(f.min_rate, s.rate);
    // The console capture (the newest lines of the server's standard output) holds no gap.
    json capture = call_or_fail(address, "get_console_capture", {{"folder", s.folder.string()}}, host);
    Tally t;
    bool started = false;
    for (const auto& line : capture) {
      const std::string& text = line.get_ref<const std::string&>();
      if (!started) {
        // The capture starts wherever its limit cut it: its first numbered line sets where it counts.
        auto at = text.find("]: Steady line ");
        if (at == std::string::npos) continue;
        t.next = std::strtoull(text.c_str() + at + 15, nullptr, 10);
        started = true;
      }
      t.see(text);
    }
    f.capture_lost += t.lost;
  }
  std::vector<double> all;
  char part[160];
  for (auto& [command, v] : calls.ms) {
    all.insert(all.end(), v.begin(), v.end());
    std::vector<double> copy = v;
    std::snprintf(part, sizeof part, "%s%s p99 %.2f ms", f.per_command.empty() ? "" : ", ", command.c_str(),
                  percentile(copy, 99));
    f.per_command += part;
  }
  f.p99_ms = percentile(all, 99);
  f.p50_ms = percentile(all, 50);
  f.max_ms = all.empty() ? 0 : all.back();

  for (auto& s : servers) post(address, "stop_server", s.folder_arg);
  kill_descendants(host.pid);
  stop_child(host);
  std::printf(
      "servers=%d: %zu calls, %d failed; calls p50 %.2f ms, p99 %.2f ms, max %.2f ms (%s); core %.1f%% of one "
      "core, %.1f MB resident, %ld threads; lines read %llu, lost %llu, read twice %llu, missing in the "
      "capture %llu; slowest server wrote %.0f lines/s\n",
      n, all.size(), f.failures, f.p50_ms, f.p99_ms, f.max_ms, f.per_command.c_str(), f.cpu_percent, f.rss_mb,
      end->threads, static_cast<unsigned long long>(f.read), static_cast<unsigned long long>(f.lost),
      static_cast<unsigned long long>(f.repeated), static_cast<unsigned long long>(f.capture_lost), f.min_rate);
  std::printf("servers=%d core_cpu_percent=%.1f core_rss_mb=%.1f call_p99_ms=%.2f lost_lines=%llu\n", n, f.cpu_percent,
              f.rss_mb, f.p99_ms, static_cast<unsigned long long>(f.lost + f.capture_lost));
  std::fflush(stdout);
  return f;
}

}  // namespace

int main() {
  std::vector<int> counts = {1, 5, 20};
  if (const char* v = std::getenv("KW_FLEET_SERVERS")) {
    counts.clear();
    std::istringstream list(v);
    for (std::string n; std::getline(list, n, ',');)
      if (std::atoi(n.c_str()) > 0) counts.push_back(std::atoi(n.c_str()));
    if (counts.empty()) fail(std::string("KW_FLEET_SERVERS must list server counts, not ") + v);
  }
  double seconds = 30;
  if (const char* v = std::getenv("KW_FLEET_SECONDS")) seconds = std::atof(v);
  if (!(seconds > 0)) fail("KW_FLEET_SECONDS must be a positive number");
  const fs::path build = build_folder();
  const fs::path host = build / "kettleway-test-host";
  const fs::path jar = build / "tests" / "fake-server.jar";
  if (!fs::exists(host)) fail(host.string() + " is missing: build the target kettleway-test-host");
  if (!fs::exists(jar)) fail(jar.string() + " is missing: build the target fake_server_jar");
  const fs::path tmp = make_temp_folder("fleet");

  RoundFigures last;
  for (int n : counts) last = run_round(n, seconds, jar, host, tmp / ("servers-" + std::to_string(n)));
  std::error_code ec;
  fs::remove_all(tmp, ec);
  const bool met = last.cpu_percent < kCpuGoalPercent && last.rss_mb < kRssGoalMb && last.p99_ms < kCallP99GoalMs &&
                   last.lost + last.capture_lost == 0 && last.failures == 0;
  std::printf(
      "goals at %d servers: core_cpu_percent < %.0f, core_rss_mb < %.0f, call_p99_ms < %.0f, no line lost, no "
      "call failed: %s\n",
      last.servers, kCpuGoalPercent, kRssGoalMb, kCallP99GoalMs, met ? "met" : "MISSED");
  std::printf("servers=%d core_cpu_percent=%.1f core_rss_mb=%.1f call_p99_ms=%.2f lost_lines=%llu\n", last.servers,
              last.cpu_percent, last.rss_mb, last.p99_ms,
              static_cast<unsigned long long>(last.lost + last.capture_lost));
  return met ? 0 : 1;
}
