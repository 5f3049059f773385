/*
 * Runs child programs for their output in three ways, which differ in what ends the run. The
 * unbounded run reads both streams to their end and only then waits for the child. The bounded and
 * limited runs poll a process descriptor beside the pipes, so they act on the child's own exit,
 * and they kill and reap a child that outlasts its limits. Their loops take what output is there
 * before asking for the exit, then read once more after it, so that output written in between is
 * kept. The remaining functions turn a bounded run's figures into text for progress lines and
 * failures.
 */
#include "platform/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "lib/files.h"
#include "lib/utf8.h"

namespace kw {

namespace {

// A program run for its output alone: its standard input closed.
Result<std::unique_ptr<ChildProcess>> spawn_for_output(const std::string& program, const std::vector<std::string>& args,
                                                       const std::string& cwd) {
  SpawnOptions o;
  o.program = program;
  o.args = args;
  o.cwd = cwd;
  // A program that asks a question gets end of file at once instead of waiting for an answer.
  o.pipe_stdin = false;
  return spawn_process(o);
}

}  // namespace

// Both pipes are polled together, since a child blocked on one full pipe while we wait on the
// other would never go on. The loop ends when both streams are at their end, so a descendant that
// inherited a pipe can hold the call after the child has exited.
Result<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& cwd) {
  auto spawned = spawn_for_output(program, args, cwd);
  if (!spawned) return std::move(spawned).take_error();
  auto& child = **spawned;
  Fd out = child.take_stdout(), errfd = child.take_stderr();
  ProgramOutput result;
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {errfd.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[16384];
  while (open_count > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        // poll skips a negative descriptor, so the finished stream no longer wakes the loop; `out`
        // or `errfd` still owns the pipe and closes it on return.
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buf, static_cast<size_t>(r));
      }
    }
  }
  auto code = child.wait();
  if (!code) return std::move(code).take_error();
  result.exit_code = *code;
  return result;
}

namespace {

// Appends to a kept tail of at most `limit` bytes (trimmed in steps, so appending stays cheap).
void keep_tail(std::string& kept, const char* data, size_t n, size_t limit) {
  // This chunk alone fills the tail, so whatever was kept before it is dropped.
  if (n >= limit) {
    kept.assign(data + (n - limit), limit);
    return;
  }
  kept.append(data, n);
  // With a limit of 64 KiB the tail may reach 128 KiB before it is cut back, so each move of 64
  // KiB follows at least as much new output. Until settle_tail runs, the string can be longer than
  // the limit.
  if (kept.size() > 2 * limit) kept.erase(0, kept.size() - limit);
}

// The tail cut down to `limit` bytes, not starting inside a UTF-8 character.
void settle_tail(std::string& kept, size_t limit) {
  // With limit 4, the six bytes 78 E2 82 AC 79 7A ("x€yz") become 82 AC 79 7A; the two leftover
  // continuation bytes are then skipped, leaving "yz".
  if (kept.size() > limit) kept.erase(0, kept.size() - limit);
  size_t skip = 0;
  while (skip < kept.size() && skip < 3 && (static_cast<unsigned char>(kept[skip]) & 0xC0) == 0x80) ++skip;
  // A tail shorter than the limit was never cut, so its first bytes are the program's own and
  // stay.
  if (skip > 0 && kept.size() == limit) kept.erase(0, skip);
}

}  // namespace

Result<BoundedRun> run_program_bounded(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& cwd, const OutputBounds& bounds,
                                       const RunProgress& progress) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  auto spawned = spawn_for_output(program, args, cwd);
  if (!spawned) return std::move(spawned).take_error();
  ChildProcess& child = **spawned;
  const auto started = Clock::now();
  const size_t kept = std::max<size_t>(bounds.kept_bytes, 1);
  Fd streams[2] = {child.take_stdout(), child.take_stderr()};
  // drain reads until nothing is left; on a blocking pipe that last read would stall the loop past
  // its limits.
  for (Fd& f : streams) ::fcntl(f.get(), F_SETFL, ::fcntl(f.get(), F_GETFL) | O_NONBLOCK);
  // The child's end is seen through a process descriptor; without one (an old kernel) it is asked
  // for every few milliseconds.
  Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(child.pid()), 0)));

  BoundedRun run;
  std::string* sinks[2] = {&run.output.out, &run.output.err};
  auto last_output = started;
  auto next_progress = started + bounds.progress_every;
  char buf[65536];
  // Reads what is there now from each stream, a bounded amount at a time (an endless writer still
  // meets the limits); a stream at its end is closed.
  auto drain = [&](int reads) {
    for (int i = 0; i < 2; ++i) {
      for (int r = 0; r < reads && streams[i]; ++r) {
        const ssize_t n = ::read(streams[i].get(), buf, sizeof buf);
        if (n > 0) {
          keep_tail(*sinks[i], buf, static_cast<size_t>(n), kept);
          run.output_bytes += static_cast<uint64_t>(n);
          last_output = Clock::now();
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN only means nothing more for now. End of file or a real error closes the stream,
        // which leaves -1 for the next poll to ignore.
        if (n == 0 || errno != EAGAIN) streams[i].reset();
        break;
      }
    }
  };
  auto finish = [&](RunEnd end) -> Result<BoundedRun> {
    // For Exited, try_wait has already reaped the child and the caller has stored its code.
    if (end != RunEnd::Exited) {
      (void)child.kill();
      auto code = child.wait();  // reaps it, and kills what is left of its process group
      if (code) run.output.exit_code = *code;
    }
    // The reads never block, so the large count means until empty, even if some process still
    // holds the pipe. After a kill, 64 reads take at most 4 MiB from each stream.
    drain(end == RunEnd::Exited ? 1 << 20 : 64);
    run.end = end;
    run.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    for (std::string* sink : sinks) settle_tail(*sink, kept);
    return run;
  };
  for (;;) {
    const auto now = Clock::now();
    // Tested before the silence, so a run past both limits is reported as Ceiling.
    if (now - started >= bounds.ceiling) return finish(RunEnd::Ceiling);
    if (now - last_output >= bounds.quiet_limit) return finish(RunEnd::Quiet);
    if (progress && now >= next_progress) {
      progress(std::chrono::duration_cast<milliseconds>(now - started), run.output_bytes);
      // Counted from now, not from the missed time, so a late round causes one report and no
      // burst.
      next_progress = now + bounds.progress_every;
    }
    auto wake = std::min({started + bounds.ceiling, last_output + bounds.quiet_limit,
                          progress ? next_progress : Clock::time_point::max()});
    // The cast drops fractions: 0.4 ms left would become 0 and make poll spin, so one millisecond
    // is added.
    long long wait_ms = std::chrono::duration_cast<milliseconds>(wake - now).count() + 1;
    wait_ms = std::clamp<long long>(wait_ms, 0, exit_fd ? 60'000 : 10);
    pollfd fds[3] = {{exit_fd.get(), POLLIN, 0}, {streams[0].get(), POLLIN, 0}, {streams[1].get(), POLLIN, 0}};
    const int n = ::poll(fds, 3, static_cast<int>(wait_ms));
    if (n < 0 && errno != EINTR) {
      // Saved first, because the calls inside finish can overwrite errno.
      const int e = errno;
      (void)finish(RunEnd::Ceiling);
      return err(os_error_text(e));
    }
    // At most 1 MiB from each stream per round, so the limits are checked again even under endless
    // output.
    drain(16);
    auto ended = child.try_wait();
    if (ended && *ended) {
      run.output.exit_code = **ended;
      return finish(RunEnd::Exited);
    }
    if (!ended) return std::move(ended).take_error();
  }
}

std::string run_progress_text(std::chrono::milliseconds elapsed, uint64_t output_bytes) {
  // 75,400 ms gives "1 min 15 s"; sizes use decimal units, so 1,500,000 bytes gives "1.5 MB".
  const long long seconds = elapsed.count() / 1000;
  std::string text = seconds >= 60 ? std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s"
                                   : std::to_string(seconds) + " s";
  char size[32];
  if (output_bytes >= 1000 * 1000) std::snprintf(size, sizeof size, "%.1f MB", double(output_bytes) / 1e6);
  else if (output_bytes >= 1000) std::snprintf(size, sizeof size, "%.1f kB", double(output_bytes) / 1e3);
  else std::snprintf(size, sizeof size, "%llu bytes", static_cast<unsigned long long>(output_bytes));
  return text + ", " + size + " of output";
}

std::string bound_words(std::chrono::milliseconds bound) {
  const long long ms = bound.count();
  auto unit = [](long long n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); };
  // The largest unit that divides the bound exactly is used: 90 minutes stays "90 minutes" and
  // 1,500 ms stays "1500 ms". Zero divides by every unit, so the test for ms > 0 sends it on to "0
  // ms".
  if (ms % 3'600'000 == 0 && ms > 0) return unit(ms / 3'600'000, "hour");
  if (ms % 60'000 == 0 && ms > 0) return unit(ms / 60'000, "minute");
  if (ms % 1000 == 0 && ms > 0) return unit(ms / 1000, "second");
  return std::to_string(ms) + " ms";
}

std::optional<std::string> bounded_run_failure(std::string_view who, const BoundedRun& run,
                                               const OutputBounds& bounds) {
  if (run.end == RunEnd::Exited) return std::nullopt;
  std::string text(who);
  text += run.end == RunEnd::Quiet ? " showed no progress (no output) for " + bound_words(bounds.quiet_limit)
                                   : " was still running after " + bound_words(bounds.ceiling);
  text += " and was stopped";
  // Its last line, as the reader would look for a reason.
  for (const std::string* stream : {&run.output.err, &run.output.out}) {
    std::string_view rest(*stream);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' ')) rest.remove_suffix(1);
    // A stream with nothing but line ends and spaces gives no reason, so standard output is tried
    // after standard error.
    if (rest.empty()) continue;
    const size_t cut = rest.find_last_of('\n');
    std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    // The cut counts bytes and may split a character, which the lenient decoding below has to cope
    // with.
    if (last.size() > 300) last = last.substr(last.size() - 300);
    text += ". Its last output: " + decode_utf8_lenient(last);
    break;
  }
  return text;
}

Result<LimitedRun> run_program_limited(const std::string& program, const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit, bool keep_stdout) {
  using Clock = std::chrono::steady_clock;
  SpawnOptions o;
  o.program = program;
  o.args = args;
  o.pipe_stdin = false;
  o.pipe_stdout = keep_stdout;
  o.pipe_stderr = false;
  auto spawned = spawn_process(o);
  if (!spawned) return std::move(spawned).take_error();
  ChildProcess& child = **spawned;
  const auto deadline = Clock::now() + limit;

  LimitedRun run;
  Fd out = child.take_stdout();
  // The child's end is seen through a process descriptor; without one (an old kernel) it is asked
  // for every few milliseconds.
  Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(child.pid()), 0)));
  char buf[8192];
  auto drain = [&](bool until_eof) {
    while (out) {
      const ssize_t n = ::read(out.get(), buf, sizeof buf);
      if (n > 0) {
        run.out.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || until_eof || errno != EAGAIN) out.reset();
      return;
    }
  };
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Less than a whole millisecond left counts as 0 and ends the loop.
    if (left.count() <= 0) break;
    pollfd fds[2] = {{exit_fd.get(), POLLIN, 0}, {out.get(), POLLIN, 0}};
    const int wait_ms =
        exit_fd ? int(std::min<long long>(left.count(), 60'000)) : int(std::min<long long>(left.count(), 10));
    const int n = ::poll(fds, 2, wait_ms);
    // A failed poll is treated like a passed limit; an interrupted one goes on to ask for the
    // child's end.
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && fds[1].revents) {
      const int flags = ::fcntl(out.get(), F_GETFL);
      ::fcntl(out.get(), F_SETFL, flags | O_NONBLOCK);
      drain(false);
    }
    auto ended = child.try_wait();
    if (ended && *ended) {
      run.exit_code = **ended;
      drain(true);
      return run;
    }
  }
  // The limit has passed. An end seen now still counts as the program's own.
  auto ended = child.try_wait();
  if (ended && *ended) {
    run.exit_code = **ended;
    return run;
  }
  (void)child.kill();
  auto code = child.wait();
  // 137 (128 + 9) is taken as our own kill and leaves the code empty; any other code means the
  // program ended before the signal took effect.
  if (code && *code != 128 + SIGKILL) run.exit_code = *code;
  return run;
}

}  // namespace kw
