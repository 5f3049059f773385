#pragma once
// This test binary run again in a child mode and killed (SIGKILL) at a chosen moment, as the
// program is when the machine or the user stops it midway: for tests of what a kill leaves.
//
//   // in the child mode's test:
//   auto arg = test::child_argument("--kw-my-child=");
//   if (!arg) GTEST_SKIP() << "run by the MyThing tests";
//   ...; test::child_says("ready"); do_the_work(); test::child_says("done"); std::_Exit(0);
//
//   // in the test:
//   test::KilledChild run = test::run_child("MyChild.Run", "--kw-my-child=" + args, 20ms);
//   // run.finished: the child said "done" before the kill came
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/process.h"
#include "unit/support/files.h"

namespace kw::test {

// The text after `prefix` of this process's first argument that starts with it, or none.
inline std::optional<std::string> child_argument(std::string_view prefix) {
  const std::string all = read_file("/proc/self/cmdline");
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    const std::string_view a(all.data() + start, end - start);
    if (a.substr(0, prefix.size()) == prefix) return std::string(a.substr(prefix.size()));
    start = end + 1;
  }
  return std::nullopt;
}

// One line to the parent, at once.
inline void child_says(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct KilledChild {
  bool started = false;   // it said "ready"
  bool finished = false;  // it said "done" before the kill
  ExitCode code = -1;
  std::string out;                    // standard output and error
  std::chrono::microseconds took{0};  // from "ready" to "done", when it finished
};

namespace killed_child_detail {
// Reads `fd` into `out` until `line` appears, its end, or `limit`.
inline bool read_until_line(int fd, std::string& out, std::string_view line, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  while (out.find(line) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}
}  // namespace killed_child_detail

// This binary started again with `--gtest_filter={test}` and `argument`, its standard input closed.
inline Result<std::unique_ptr<ChildProcess>> spawn_child(const std::string& test, const std::string& argument) {
  SpawnOptions o;
  o.program = std::filesystem::read_symlink("/proc/self/exe").string();
  o.args = {"--gtest_filter=" + test, argument};
  o.pipe_stdin = false;
  return spawn_process(o);
}

// Runs this binary with `--gtest_filter={test}` and `argument`, waits until it says "ready", then
// kills it `delay` later (none: lets it run to its end). The kill comes whatever the child is doing.
inline KilledChild run_child(const std::string& test, const std::string& argument,
                             std::optional<std::chrono::microseconds> delay) {
  using namespace std::chrono_literals;
  KilledChild run;
  auto spawned = spawn_child(test, argument);
  if (!spawned) {
    run.out = spawned.error();
    return run;
  }
  std::unique_ptr<ChildProcess> child = std::move(*spawned);
  Fd out = child->take_stdout(), errs = child->take_stderr();
  run.started = killed_child_detail::read_until_line(out.get(), run.out, "ready\n", 60s);
  const auto ready_at = std::chrono::steady_clock::now();
  if (run.started && delay) {
    std::this_thread::sleep_for(*delay);
    (void)child->kill();
  }
  if (!delay) {
    run.finished = killed_child_detail::read_until_line(out.get(), run.out, "done\n", 120s);
    run.took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - ready_at);
  }
  auto code = child->wait();
  run.code = code ? *code : -1;
  killed_child_detail::read_until_line(out.get(), run.out, "\x01", 10s);
  killed_child_detail::read_until_line(errs.get(), run.out, "\x01", 10s);
  if (delay) run.finished = run.out.find("done\n") != std::string::npos;
  return run;
}

}  // namespace kw::test
