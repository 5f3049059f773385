// Idle cost of the headless program, each measured as a real child process with fresh data
// folders (HOME and every XDG folder in a temporary folder), no display and no session bus:
//
// - `kettleway --headless` (the desktop program, next to this bench's folder): with no display it
//   runs windowless, and set-up starts its background tasks, so its idle CPU is that of the real
//   loops. It answers no command from outside (the page inside the web view is its only caller), so
//   it gives no first-answer time.
// - `kettleway-test-host`: the same core and dispatcher over loopback HTTP, but without set-up (no
//   background tasks). The time from its spawn to the first answered command (`POST
//   /ipc/get_known_servers`) is measured here.
//
// Each runs idle for 60 s (KW_IDLE_SECONDS overrides) after its start-up has settled; then its RSS
// (VmRSS) and the CPU time it spent in the window (utime + stime, as % of one core) are read from
// /proc, and it is stopped with SIGTERM.
// Last line: rss_mb=X cpu_percent=Y first_answer_ms=Z
// (rss_mb and cpu_percent of `kettleway --headless`, or of the test host when the desktop program
// was not built; first_answer_ms of the test host). Exit status: 0 goals met, 1 a goal missed, 2 a
// figure could not be measured.
#include "../support/bench.h"

namespace {

using namespace bench;

constexpr double kRssGoalMb = 40;
constexpr double kCpuGoalPercent = 0.2;

// Waits until the start-up is over: no CPU time spent for 500 ms running (at most 20 s).
void wait_settled(Child& c) {
  const auto t0 = Clock::now();
  long last = -1;
  while (alive(c) && ms_since(t0) < 20000) {
    auto u = read_usage(c.pid);
    if (!u) return;
    if (u->ticks == last) return;
    last = u->ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// Spawns the test host and answers the milliseconds from the spawn to its first answered command;
// `address_ms` gets those to the printing of its address.
double start_test_host(const fs::path& program, const fs::path& root, Child& host, double& address_ms) {
  const auto t0 = Clock::now();
  host = spawn_child(program, {"--data-dir", (root / "data").string(), "--memory-secrets"}, root, true);
  const HostAddress address = read_host_address(host);
  address_ms = ms_since(t0);
  while (ms_since(t0) < 30000) {
    auto r = post(address, "get_known_servers", "{}");
    if (r && r->status == 200) {
      double took = ms_since(t0);
      if (r->body != "[]") fail("unexpected answer to get_known_servers: " + r->body);
      return took;
    }
    if (!alive(host)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fail("the test host answered no command; its output:\n" + read_file(host.log));
}

struct Figures {
  Usage end;
  double cpu_percent = 0;
  std::string stopped;
};

std::string describe(const char* name, const Figures& f) {
  char line[256];
  std::snprintf(line, sizeof line, "%s: rss_mb=%.1f (anon %.1f, file %.1f) threads=%ld cpu_percent=%.3f", name,
                f.end.rss_mb, f.end.anon_mb, f.end.file_mb, f.end.threads, f.cpu_percent);
  return line;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main() {
  double idle_seconds = 60;
  if (const char* v = std::getenv("KW_IDLE_SECONDS")) {
    char* end = nullptr;
    idle_seconds = std::strtod(v, &end);
    if (!end || *end || !(idle_seconds > 0)) fail(std::string("KW_IDLE_SECONDS must be a positive number, not ") + v);
  }
  std::error_code ec;
  const fs::path build = build_folder();
  const fs::path host_program = build / "kettleway-test-host";
  const fs::path desktop_program = build / "kettleway";
  if (!fs::exists(host_program)) fail(host_program.string() + " is missing: build the target kettleway-test-host");
  const bool have_desktop = fs::exists(desktop_program);

  const fs::path tmp = make_temp_folder("idle");

  // The test host first, alone, for its first-answer time; then the desktop program. Both idle
  // through the same window once each has settled.
  Child host;
  double address_ms = 0;
  const double first_answer_ms = start_test_host(host_program, tmp / "test-host", host, address_ms);
  Child desktop;
  if (have_desktop) desktop = spawn_child(desktop_program, {"--headless"}, tmp / "desktop", false);
  wait_settled(host);
  if (have_desktop) wait_settled(desktop);
  if (have_desktop && !alive(desktop))
    fail("kettleway --headless ended during its start (" + describe_end(desktop) + "); its output:\n" +
         read_file(desktop.log));

  const long hz = ::sysconf(_SC_CLK_TCK);
  auto begin_host = read_usage(host.pid);
  auto begin_desktop = have_desktop ? read_usage(desktop.pid) : std::optional<Usage>();
  const auto window_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
  const double window_s = ms_since(window_start) / 1000.0;
  auto end_host = read_usage(host.pid);
  auto end_desktop = have_desktop ? read_usage(desktop.pid) : std::optional<Usage>();

  auto figures = [&](const std::optional<Usage>& b, const std::optional<Usage>& e, const char* name) {
    if (!b || !e) fail(std::string(name) + " ended during the idle window");
    Figures f;
    f.end = *e;
    f.cpu_percent = 100.0 * double(e->ticks - b->ticks) / double(hz) / window_s;
    return f;
  };
  Figures host_fig = figures(begin_host, end_host, "kettleway-test-host");
  Figures desktop_fig;
  if (have_desktop) desktop_fig = figures(begin_desktop, end_desktop, "kettleway --headless");
  host_fig.stopped = stop_child(host);
  if (have_desktop) desktop_fig.stopped = stop_child(desktop);
  const std::string desktop_output = have_desktop ? read_file(desktop.log) : "";
  fs::remove_all(tmp, ec);

  std::printf("idle window %.1f s after start-up settled; fresh HOME and XDG folders, no display, no session bus\n",
              window_s);
  std::printf(
      "%s first_answer_ms=%.1f (address printed at %.1f ms; no background tasks: the test host runs no "
      "set-up); stopped: %s\n",
      describe("kettleway-test-host", host_fig).c_str(), first_answer_ms, address_ms, host_fig.stopped.c_str());
  if (have_desktop) {
    const bool windowless = desktop_output.find("running without a window") != std::string::npos;
    std::printf("%s (windowless: %s, background tasks running; no outside command route); stopped: %s\n",
                describe("kettleway --headless", desktop_fig).c_str(), windowless ? "yes" : "NO",
                desktop_fig.stopped.c_str());
    if (!windowless) fail("kettleway --headless did not run windowless; its output:\n" + desktop_output);
  } else {
    std::printf("kettleway --headless: not built (-DKW_BUILD_WINDOW=OFF); the figures below are the test host's\n");
  }
  const Figures& main_fig = have_desktop ? desktop_fig : host_fig;
  const bool rss_met = main_fig.end.rss_mb <= kRssGoalMb;
  const bool cpu_met = main_fig.cpu_percent <= kCpuGoalPercent;
  std::printf("goals (%s): rss_mb <= %.0f %s, cpu_percent <= %.1f %s; first_answer_ms is the test host's\n",
              have_desktop ? "kettleway --headless" : "kettleway-test-host", kRssGoalMb, verdict(rss_met),
              kCpuGoalPercent, verdict(cpu_met));
  if (have_desktop)
    std::printf("goals (kettleway-test-host): rss_mb <= %.0f %s, cpu_percent <= %.1f %s\n", kRssGoalMb,
                verdict(host_fig.end.rss_mb <= kRssGoalMb), kCpuGoalPercent,
                verdict(host_fig.cpu_percent <= kCpuGoalPercent));
  std::printf("rss_mb=%.1f cpu_percent=%.3f first_answer_ms=%.1f\n", main_fig.end.rss_mb, main_fig.cpu_percent,
              first_answer_ms);
  return rss_met && cpu_met ? 0 : 1;
}
