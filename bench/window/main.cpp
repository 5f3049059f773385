// What a user of the window waits for, measured on the real desktop program under an Xvfb of its
// own, in a D-Bus session of its own, with fresh data folders (as the window test runs it):
//
// - first paint: from the program's spawn to the page's first contentful paint. The program is the
//   bench's build of it (build/bench/window-program/kettleway): the same program, whose page also
//   loads a probe script (bench/window/page/probe.js). The probe hands each figure to the opener
//   plugin as an address; the program opens addresses with `xdg-open`, and the one first on its
//   PATH here is a script of this bench that writes them to a file.
// - the round trip of `get_platform` from the page through the web view's message handler to the
//   core and back, p50 and p99 over 2,000 calls, timed by the probe; then the same calls through the
//   test host's HTTP transport (one kept-alive connection, as the page's fetches use), timed here.
// - the resident memory of the window process tree after start-up: the program and WebKit's
//   processes (its web and network processes) summed, once the probe has reported.
//
// - the first usable view: from the spawn to the frame that first shows the page's own frame (drawn
//   by its script) with a view in its main area; with the fresh folders, the creation wizard.
// - the baseline: after each launch of the program, a minimal WebKitGTK window
//   (bench/window/minimal: one web view and one line of text, nothing of ours) in a desktop of the
//   same kind, its first paint and its processes' memory measured the same way. Its line of text
//   is all it has to show: its first paint is its first usable view too, and both of the
//   program's times are given beside it, as a ratio.
//
// - the steps between the two, from the probe: when React first drew the page's own frame (its
//   script and stylesheet in), when the core had answered the start-up questions
//   (the saved server, the known servers), when the page left "/" for its place to start; then the
//   view's script and render until the first usable view.
//
// The program is started KW_WINDOW_RUNS times (5 by default), each with fresh folders; the last
// line gives the median of the runs. KW_WINDOW_BEFORE may name other builds' bench programs (each
// build/bench/window-program/kettleway), separated by ':': each is then launched in each round
// too, between the program and the minimal window, so that all meet the same load, and its
// medians are given on a line of their own before the last. Each launch is given with the load
// average it met.
// Last line: first_paint_ms=X minimal_first_paint_ms=A first_paint_ratio=R usable_view_ms=U
//            usable_view_ratio=S ipc_p50_us=Y ipc_p99_us=Z http_p50_us=W window_rss_mb=V
//            minimal_rss_mb=B
// Goals: first paint within 400 ms and within 1.05 times the minimal window's (medians), the first
// usable view within 1.25 times the minimal window's first paint, and the round trip's p50 within
// 1 ms. Exit status: 0 goals met, 1 a goal missed, 2 a figure could not be
// measured.
#include <map>

#include "../support/bench.h"

namespace {

using namespace bench;

constexpr double kFirstPaintGoalMs = 400;
constexpr double kFirstPaintRatioGoal = 1.05;
constexpr double kUsableViewRatioGoal = 1.25;  // of the minimal window's first paint
constexpr double kIpcP50GoalUs = 1000;
constexpr int kHttpWarmUp = 200;
constexpr int kHttpCalls = 2000;

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The report addresses the probe has opened so far: what → its figures.
std::map<std::string, std::map<std::string, std::string>> read_reports(const fs::path& file) {
  std::map<std::string, std::map<std::string, std::string>> out;
  std::istringstream lines(read_file(file));
  const std::string prefix = "http://127.0.0.1:9/kw-bench/";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string rest = line.substr(prefix.size());
    auto q = rest.find('?');
    auto& figures = out[rest.substr(0, q)];
    if (q == std::string::npos) continue;
    std::istringstream pairs(rest.substr(q + 1));
    for (std::string kv; std::getline(pairs, kv, '&');) {
      auto eq = kv.find('=');
      if (eq != std::string::npos) figures[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  return out;
}

// A child that prints one line when it is ready (Xvfb's display number, the bus's address).
std::string start_service(const fs::path& program, const std::vector<std::string>& args, const fs::path& root,
                          Child& c) {
  fs::create_directories(root);
  c = spawn_child(program, args, root, true);
  std::string line = read_first_line(c);
  if (line.empty()) fail(program.string() + " did not start; its output:\n" + read_file(c.log));
  return line;
}

fs::path find_program(const char* name) {
  std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && ::access((fs::path(d) / name).c_str(), X_OK) == 0) return fs::path(d) / name;
  fail(std::string(name) + " is missing (scripts/install-deps.sh installs it)");
}

struct TreeMemory {
  double rss_mb = 0;
  double pss_mb = 0;
  std::string parts;  // "name rss, ..."
};

// The program and every process below it.
TreeMemory tree_memory(pid_t root) {
  TreeMemory m;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    auto kids = children_of(pid);
    todo.insert(todo.end(), kids.begin(), kids.end());
    auto u = read_usage(pid);
    if (!u) continue;
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::istringstream rollup(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(rollup, line);)
      if (line.rfind("Pss:", 0) == 0) m.pss_mb += std::atof(line.c_str() + 4) / 1024.0;
    m.rss_mb += u->rss_mb;
    char part[128];
    std::snprintf(part, sizeof part, "%s%s %.1f MB", m.parts.empty() ? "" : ", ", comm.c_str(), u->rss_mb);
    m.parts += part;
  }
  return m;
}

struct Run {
  double first_paint_ms = 0;
  double usable_ms = 0;  // the first usable view
  // After the spawn (0: not seen): the page's own frame drawn, the start-up questions answered, the
  // place to start chosen.
  double rendered_ms = 0, answered_ms = 0, placed_ms = 0;
  std::string load;  // the load average when the launch began
  std::string how;
  double navigation_ms = 0, response_end_ms = 0, dom_loaded_ms = 0;  // after the spawn
  double ipc_p50_us = 0, ipc_p99_us = 0, ipc_mean_us = 0, timed_mean_us = 0, clock_step_us = 0;
  TreeMemory memory;
};

// An Xvfb and a session bus of their own, and the environment a window started in them gets.
struct Desktop {
  Child xvfb, bus;
  std::vector<std::string> env;
  void stop() {
    stop_child(bus);
    stop_child(xvfb);
  }
};

Desktop start_desktop(const fs::path& root) {
  Desktop d;
  fs::create_directories(root / "bin");
  // Xvfb writes its display number to the descriptor named, here its standard output.
  std::string display = start_service(
      find_program("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
      root / "xvfb", d.xvfb);
  std::string bus_address =
      start_service(find_program("dbus-daemon"), {"--session", "--nofork", "--print-address=1"}, root / "bus", d.bus);
  d.env = {"DISPLAY=:" + display, "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
           "PATH=" + (root / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
           "NO_AT_BRIDGE=1", "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1",
           // The page asks outside services at start: past loopback its requests go to a closed port.
           "https_proxy=http://127.0.0.1:9", "http_proxy=http://127.0.0.1:9", "no_proxy=127.0.0.1,localhost"};
  // WebKit's sandbox cannot start as root.
  if (::geteuid() == 0) d.env.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
  return d;
}

Run run_window(const fs::path& program, const fs::path& root) {
  Desktop desktop = start_desktop(root);
  const fs::path reports = root / "reports.txt";
  for (const char* opener : {"xdg-open", "gio"}) {
    const fs::path script = root / "bin" / opener;
    std::ofstream(script) << "#!/bin/sh\n# gio is called as: gio open ADDRESS\n[ \"$1\" = open ] && shift\n"
                          << "printf '%s\\n' \"$1\" >> '" << reports.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  const std::vector<std::string>& env = desktop.env;

  const double spawned_at = epoch_ms();
  Child app = spawn_child(program, {}, root / "program", false, env);
  Run run;
  const auto t0 = Clock::now();
  for (;;) {
    auto r = read_reports(reports);
    if (r.count("error")) fail("the probe failed: " + r["error"]["message"]);
    if (r.count("ipc") && r.count("first-paint") && r.count("usable")) {
      run.first_paint_ms = std::atof(r["first-paint"]["at"].c_str()) - spawned_at;
      run.usable_ms = std::atof(r["usable"]["at"].c_str()) - spawned_at;
      auto after_spawn = [&](const char* key) {
        const double at = std::atof(r["usable"][key].c_str());
        return at > 0 ? at - spawned_at : 0;
      };
      run.rendered_ms = after_spawn("rendered_at");
      run.answered_ms = after_spawn("answered_at");
      run.placed_ms = after_spawn("placed_at");
      run.how = r["first-paint"]["how"];
      run.navigation_ms = std::atof(r["first-paint"]["navigation_at"].c_str()) - spawned_at;
      run.response_end_ms = run.navigation_ms + std::atof(r["first-paint"]["response_end_ms"].c_str());
      run.dom_loaded_ms = run.navigation_ms + std::atof(r["first-paint"]["dom_loaded_ms"].c_str());
      run.ipc_p50_us = std::atof(r["ipc"]["p50_us"].c_str());
      run.ipc_p99_us = std::atof(r["ipc"]["p99_us"].c_str());
      run.ipc_mean_us = std::atof(r["ipc"]["mean_us"].c_str());
      run.timed_mean_us = std::atof(r["ipc"]["timed_mean_us"].c_str());
      run.clock_step_us = std::atof(r["ipc"]["clock_step_us"].c_str());
      break;
    }
    if (!alive(app)) fail("the program ended (" + describe_end(app) + "); its output:\n" + read_file(app.log));
    if (ms_since(t0) > 120000)
      fail("no report from the page within 120 s; the program's output:\n" + read_file(app.log));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.memory = tree_memory(app.pid);
  stop_child(app);
  desktop.stop();
  return run;
}

// The baseline: the minimal WebKitGTK window in a desktop of the same kind, from its spawn to its
// first paint, and the memory of its processes then.
Run run_minimal(const fs::path& program, const fs::path& root) {
  Desktop desktop = start_desktop(root);
  const double spawned_at = epoch_ms();
  Child window = spawn_child(program, {}, root / "program", false, desktop.env);
  Run run;
  const auto t0 = Clock::now();
  for (;;) {
    std::istringstream out(read_file(window.log));
    std::string line;
    while (std::getline(out, line) && line.rfind("first-paint at=", 0) != 0) {
    }
    if (line.rfind("first-paint at=", 0) == 0) {
      run.first_paint_ms = std::atof(line.c_str() + 15) - spawned_at;
      run.usable_ms = run.first_paint_ms;
      const auto how = line.find(" how="), nav = line.find(" navigation_at=");
      run.how = how == std::string::npos ? "?" : line.substr(how + 5, nav == std::string::npos ? nav : nav - how - 5);
      if (nav != std::string::npos) run.navigation_ms = std::atof(line.c_str() + nav + 15) - spawned_at;
      break;
    }
    if (!alive(window))
      fail("the minimal window ended (" + describe_end(window) + "); its output:\n" + read_file(window.log));
    if (ms_since(t0) > 120000)
      fail("no first paint from the minimal window within 120 s; its output:\n" + read_file(window.log));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.memory = tree_memory(window.pid);
  stop_child(window);
  desktop.stop();
  return run;
}

struct HttpFigures {
  double p50_us = 0, p99_us = 0, mean_us = 0;
};

HttpFigures run_http(const fs::path& program, const fs::path& root) {
  fs::create_directories(root);
  Child host = spawn_child(program, {"--data-dir", (root / "data").string(), "--memory-secrets"}, root, true);
  Connection conn(read_host_address(host));
  auto once = [&] {
    auto r = conn.call("get_platform", "{}");
    if (!r || r->status != 200) fail("get_platform through the test host failed; its output:\n" + read_file(host.log));
  };
  for (int i = 0; i < kHttpWarmUp; ++i) once();
  std::vector<double> took;
  const auto t0 = Clock::now();
  for (int i = 0; i < kHttpCalls; ++i) {
    const auto a = Clock::now();
    once();
    took.push_back(ms_since(a) * 1000);
  }
  HttpFigures f;
  f.mean_us = ms_since(t0) * 1000 / kHttpCalls;
  f.p99_us = percentile(took, 99);
  f.p50_us = percentile(took, 50);
  stop_child(host);
  return f;
}

double median(std::vector<double> v) { return percentile(v, 50); }

// The 1, 5 and 15 minute load averages.
std::string load_average() {
  std::istringstream in(read_file("/proc/loadavg"));
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// One build's launches: its figures, and the steps between first paint and first usable view.
struct Series {
  std::vector<double> navigation, paint, usable, to_render, to_place, to_usable, p50, p99, rss;

  void add(const Run& r) {
    navigation.push_back(r.navigation_ms);
    paint.push_back(r.first_paint_ms);
    usable.push_back(r.usable_ms);
    to_render.push_back(r.rendered_ms - r.first_paint_ms);
    to_place.push_back(r.placed_ms - r.rendered_ms);
    to_usable.push_back(r.usable_ms - r.placed_ms);
    p50.push_back(r.ipc_p50_us);
    p99.push_back(r.ipc_p99_us);
    rss.push_back(r.memory.rss_mb);
  }
};

void print_run(const char* which, int i, const Run& r) {
  std::printf(
      "run %d%s (load %s): first paint %.0f ms after the spawn (%s; the page's navigation began at %.0f ms, its "
      "index.html was in at %.0f ms, its scripts had run at %.0f ms), the page's own frame drawn at %.0f ms, start-up "
      "questions answered at %.0f ms, place to start chosen at "
      "%.0f ms, first usable view at %.0f ms; get_platform through the web view: "
      "p50 %.1f us, p99 %.1f us, mean %.1f us (back to back: %.1f us; the page's clock steps by %.0f us, "
      "finer figures come from timing the call against its steps); window processes: %.1f MB resident "
      "(%.1f MB proportional): %s\n",
      i, which, r.load.c_str(), r.first_paint_ms, r.how.c_str(), r.navigation_ms, r.response_end_ms, r.dom_loaded_ms,
      r.rendered_ms, r.answered_ms, r.placed_ms, r.usable_ms, r.ipc_p50_us, r.ipc_p99_us, r.timed_mean_us,
      r.ipc_mean_us, r.clock_step_us, r.memory.rss_mb, r.memory.pss_mb, r.memory.parts.c_str());
  std::fflush(stdout);
}

void print_steps(const char* which, const Series& s, double minimal_first_paint) {
  std::printf(
      "%s: navigation began at %.0f ms, first paint %.0f ms (%.2fx the minimal window's), then %.0f ms to the page's "
      "own frame, %.0f ms to the place to start, %.0f ms to the first usable view: %.0f ms (%.2fx) (medians)\n",
      which, median(s.navigation), median(s.paint), median(s.paint) / minimal_first_paint, median(s.to_render),
      median(s.to_place), median(s.to_usable), median(s.usable), median(s.usable) / minimal_first_paint);
}

}  // namespace

int main() {
  int runs = 5;
  if (const char* v = std::getenv("KW_WINDOW_RUNS")) runs = std::atoi(v);
  if (runs < 1) fail("KW_WINDOW_RUNS must be a positive number");
  const fs::path build = build_folder();
  const fs::path program = build / "bench" / "window-program" / "kettleway";
  const fs::path host = build / "kettleway-test-host";
  if (!fs::exists(program)) fail(program.string() + " is missing: build the target kettleway_bench_window");
  if (!fs::exists(host)) fail(host.string() + " is missing: build the target kettleway-test-host");
  const fs::path minimal = build / "bench" / "window-program" / "minimal-window";
  if (!fs::exists(minimal)) fail(minimal.string() + " is missing: build the target kettleway_bench_minimal_window");
  std::vector<fs::path> others;
  if (const char* v = std::getenv("KW_WINDOW_BEFORE")) {
    std::istringstream list(v);
    for (std::string p; std::getline(list, p, ':');) {
      if (p.empty()) continue;
      if (!fs::exists(p)) fail(p + " (KW_WINDOW_BEFORE) is missing");
      others.emplace_back(p);
    }
  }
  const fs::path tmp = make_temp_folder("window");

  Series ours;
  std::vector<Series> theirs(others.size());
  std::vector<double> minimal_paint, minimal_navigation, minimal_rss;
  for (int i = 1; i <= runs; ++i) {
    std::string load = load_average();
    Run r = run_window(program, tmp / ("run-" + std::to_string(i)));
    r.load = load;
    print_run("", i, r);
    ours.add(r);
    for (size_t k = 0; k < others.size(); ++k) {
      load = load_average();
      Run b = run_window(others[k], tmp / ("other-" + std::to_string(k) + "-" + std::to_string(i)));
      b.load = load;
      print_run((", " + others[k].string()).c_str(), i, b);
      theirs[k].add(b);
    }
    // The baseline right after, so that all meet the same load.
    load = load_average();
    Run m = run_minimal(minimal, tmp / ("minimal-" + std::to_string(i)));
    std::printf(
        "run %d, the minimal WebKitGTK window (load %s): first paint %.0f ms after the spawn (%s; its navigation "
        "began at %.0f ms); its processes: %.1f MB resident (%.1f MB proportional): %s\n",
        i, load.c_str(), m.first_paint_ms, m.how.c_str(), m.navigation_ms, m.memory.rss_mb, m.memory.pss_mb,
        m.memory.parts.c_str());
    std::fflush(stdout);
    minimal_paint.push_back(m.first_paint_ms);
    minimal_navigation.push_back(m.navigation_ms);
    minimal_rss.push_back(m.memory.rss_mb);
  }
  HttpFigures http = run_http(host, tmp / "test-host");
  std::printf(
      "get_platform through the test host's HTTP transport (one kept-alive connection, %d calls): p50 %.1f us, "
      "p99 %.1f us, mean %.1f us\n",
      kHttpCalls, http.p50_us, http.p99_us, http.mean_us);
  std::error_code ec;
  fs::remove_all(tmp, ec);

  const double first_paint = median(ours.paint), ipc_p50 = median(ours.p50),
               minimal_first_paint = median(minimal_paint);
  const double usable_view = median(ours.usable);
  const double paint_ratio = first_paint / minimal_first_paint, usable_ratio = usable_view / minimal_first_paint;
  const bool paint_met = first_paint <= kFirstPaintGoalMs && paint_ratio <= kFirstPaintRatioGoal,
             usable_met = usable_ratio <= kUsableViewRatioGoal, ipc_met = ipc_p50 <= kIpcP50GoalUs;
  std::printf("the minimal window: navigation began at %.0f ms, first paint %.0f ms (medians); load now %s\n",
              median(minimal_navigation), minimal_first_paint, load_average().c_str());
  print_steps("this build", ours, minimal_first_paint);
  for (size_t k = 0; k < others.size(); ++k) print_steps(others[k].c_str(), theirs[k], minimal_first_paint);
  std::printf(
      "goals: first_paint_ms <= %.0f and first_paint_ratio <= %.2f %s, usable_view_ratio <= %.2f %s, ipc_p50_us <= "
      "%.0f %s (medians of %d runs)\n",
      kFirstPaintGoalMs, kFirstPaintRatioGoal, paint_met ? "met" : "MISSED", kUsableViewRatioGoal,
      usable_met ? "met" : "MISSED", kIpcP50GoalUs, ipc_met ? "met" : "MISSED", runs);
  std::printf(
      "first_paint_ms=%.0f minimal_first_paint_ms=%.0f first_paint_ratio=%.2f usable_view_ms=%.0f "
      "usable_view_ratio=%.2f ipc_p50_us=%.1f ipc_p99_us=%.1f http_p50_us=%.1f window_rss_mb=%.1f "
      "minimal_rss_mb=%.1f\n",
      first_paint, minimal_first_paint, paint_ratio, usable_view, usable_ratio, ipc_p50, median(ours.p99), http.p50_us,
      median(ours.rss), median(minimal_rss));
  return paint_met && usable_met && ipc_met ? 0 : 1;
}
