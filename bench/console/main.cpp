// Console capture throughput: a child prints 2 million log lines; the lines per second that reach the
// console queue (with a listener counting every server-output event), next to a plain reader of
// the same pipe that only counts line feeds, in the same run (the best of five rounds each). Lines
// lost must be 0.
// Last line: capture_lines_per_s=X pipe_lines_per_s=Y lost=Z
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include "lib/app.h"
#include "platform/process.h"
#include "server_process/console.h"
#include "server_process/server_state.h"

namespace {

constexpr long kLines = 2'000'000;

// The child: log lines shaped like a game server's, written in large blocks.
int child_main(long n) {
  std::string block;
  block.reserve(1 << 17);
  char line[160];
  for (long i = 1; i <= n; ++i) {
    int len = std::snprintf(line, sizeof line, "[12:34:56] [Server thread/INFO]: Flood line %ld of %ld\n", i, n);
    block.append(line, static_cast<size_t>(len));
    if (block.size() >= (1 << 16) || i == n) {
      if (!kw::write_all(1, block).ok()) return 1;
      block.clear();
    }
  }
  return 0;
}

std::unique_ptr<kw::ChildProcess> start_child() {
  kw::SpawnOptions o;
  o.program = "/proc/self/exe";
  o.args = {"--child", std::to_string(kLines)};
  o.pipe_stdin = false;
  o.pipe_stderr = false;
  o.output_pipe_bytes = kw::kConsolePipeBytes;  // as a server start asks for its pipes
  auto r = kw::spawn_process(o);
  if (!r) {
    std::fprintf(stderr, "spawn failed: %s\n", r.error().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Reads the pipe and counts line feeds: the fastest a reader of this pipe can be.
double plain_reader(long& lines) {
  const auto t0 = std::chrono::steady_clock::now();
  auto child = start_child();
  kw::Fd out = child->take_stdout();
  std::unique_ptr<char[]> buf(new char[1 << 16]);
  lines = 0;
  for (;;) {
    ssize_t n = ::read(out.get(), buf.get(), 1 << 16);
    if (n <= 0) break;
    for (const char *p = buf.get(), *end = p + n; (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p)
      ++lines;
  }
  (void)child->wait();
  return seconds_since(t0);
}

// The console capture as a server start runs it, with one listener counting the events.
double capture(kw::App& app, long& lines, std::string& last) {
  std::atomic<long> events{0};
  static bool listening = false;
  static std::atomic<long>* counter = nullptr;
  counter = &events;
  if (!listening) {
    app.events().add_listener([](const std::string& name, const nlohmann::json&) {
      if (name == "server-output") counter->fetch_add(1, std::memory_order_relaxed);
    });
    listening = true;
  }
  const std::string folder = "/bench/server-" + std::to_string(reinterpret_cast<uintptr_t>(&events));
  const auto t0 = std::chrono::steady_clock::now();
  auto child = start_child();
  std::promise<void> done;
  kw::asio::co_spawn(app.runtime().executor(), kw::read_console_stream(app, folder, child->take_stdout()),
                     [&](std::exception_ptr) { done.set_value(); });
  done.get_future().wait();
  const double took = seconds_since(t0);
  (void)child->wait();
  lines = events.load();
  auto kept = kw::get_console_capture(app.state(), folder);
  last = kept.empty() ? "" : kept.back();
  if (kept.size() != kw::CONSOLE_CAPTURE_LIMIT) lines = -1;
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child_main(std::atol(argv[2]));

  auto dir = std::filesystem::temp_directory_path() / "kw-bench-console";
  std::filesystem::create_directories(dir);
  kw::App app(kw::AppOptions{dir, true, 0});

  double best_pipe = 1e9, best_capture = 1e9;
  long lost = 0;
  for (int round = 0; round < 5; ++round) {
    long pipe_lines = 0, captured = 0;
    std::string last;
    best_pipe = std::min(best_pipe, plain_reader(pipe_lines));
    best_capture = std::min(best_capture, capture(app, captured, last));
    const std::string expected_last =
        "[12:34:56] [Server thread/INFO]: Flood line " + std::to_string(kLines) + " of " + std::to_string(kLines);
    long round_lost = kLines - captured;
    if (last != expected_last && round_lost == 0) round_lost = 1;
    if (pipe_lines != kLines) std::fprintf(stderr, "plain reader saw %ld lines\n", pipe_lines);
    lost = std::max(lost, round_lost);
  }
  const double capture_rate = kLines / best_capture;
  const double pipe_rate = kLines / best_pipe;
  std::printf("ratio=%.3f\n", capture_rate / pipe_rate);
  std::printf("capture_lines_per_s=%.0f pipe_lines_per_s=%.0f lost=%ld\n", capture_rate, pipe_rate, lost);
  std::filesystem::remove_all(dir);
  return lost == 0 ? 0 : 1;
}
