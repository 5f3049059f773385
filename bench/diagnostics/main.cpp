// Log diagnostics throughput: writes a 100 MB server log (vanilla and Paper lines with a few error
// lines) into a temporary server folder, diagnoses it with the code of `scan_server_logs`, and
// times `grep -c` on the same file in the same run. Best of three for each.
//
// Last line: diagnose_mb_per_s=X grep_mb_per_s=Y
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log_diagnostics/diagnostics.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 100 shifted left by 20 is 104,857,600 bytes; the rates divide by the same 1 << 20 unit.
constexpr std::size_t kTargetBytes = 100u << 20;
// Only the first entry of kErrorLines holds this text, so the printed count is the number of times
// that entry was picked.
constexpr const char* kGrepPattern = "OutOfMemoryError";

// Xorshift generator with a fixed seed, so each run of the same build writes the same log. The
// state must not be zero, because shifts and xors would then keep it at zero forever.
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ULL;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s);
  }
  // The result lies in 0 to n - 1; n must not be zero, since it is the divisor.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

const char* const kNames[] = {"Alex", "Steve", "Notch_Fan42", "xXMinerXx", "Kiwi", "BlockBuilder", "Tanuki", "Zed"};

std::string clock_text(std::uint64_t second) {
  // The hour wraps at 24, so the text is always eight characters plus the terminator: second
  // 28,925 gives 08:02:05.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(second / 3600 % 24), unsigned(second / 60 % 60),
                unsigned(second % 60));
  return buf;
}

// One ordinary line of a vanilla or Paper server.
std::string ordinary_line(Rng& rng, std::uint64_t second, bool paper) {
  const std::string t = clock_text(second);
  const std::string prefix = paper ? "[" + t + " INFO]: " : "[" + t + "] [Server thread/INFO]: ";
  // Drawn before the kind of line is chosen, so kinds that show no name use up a draw as well.
  const char* name = kNames[rng.below(std::size(kNames))];
  switch (rng.below(14)) {
    case 0: return prefix + name + " joined the game";
    case 1: return prefix + name + " left the game";
    case 2: return prefix + "<" + name + "> anyone up for the nether trip? bring food and a few blocks";
    case 3: return prefix + "UUID of player " + name + " is 069a79f4-44e9-4726-a5be-fca90e38aaf5";
    case 4:
      return prefix + name + "[/127.0.0.1:" + std::to_string(40000 + rng.below(20000)) + "] logged in with entity id " +
             std::to_string(rng.below(90000)) + " at ([world]12.5, 64.0, -3.2)";
    case 5: return prefix + name + " lost connection: Disconnected";
    case 6: return prefix + "Saving the game (this may take a moment!)";
    case 7: return prefix + "Saved the game";
    case 8:
      return "[" + t + (paper ? " WARN]: " : "] [Server thread/WARN]: ") +
             "Can't keep up! Is the server overloaded? Running " + std::to_string(2000 + rng.below(3000)) + "ms or " +
             std::to_string(40 + rng.below(60)) + " ticks behind";
    case 9: return prefix + name + " has made the advancement [Monster Hunter]";
    case 10: return prefix + "[Server] Restarting in " + std::to_string(1 + rng.below(10)) + " minutes";
    case 11:
      return paper ? prefix + "[Essentials] Loaded 3 kits, 12 warps and 2 jails in 41ms"
                   : prefix + "Stopping the server";
    case 12: return prefix + "Preparing spawn area: " + std::to_string(rng.below(100)) + "%";
    default: return prefix + "[ChunkTaskScheduler] Chunk system is using 1 I/O threads, 4 worker threads";
  }
}

const char* const kErrorLines[] = {
    "java.lang.OutOfMemoryError: Java heap space",
    "[Server Watchdog/FATAL]: A single server tick took 60.00 seconds (should be max 0.05)",
    "[IOWorker-Main-1/ERROR]: Failed to read chunk [3, -7]: chunk data is corrupted",
    "java.lang.NoClassDefFoundError: com/example/api/Service",
    "\tMod ID: 'beta', Requested by: 'alpha', Expected range: '[2.0,)', Actual version: '[MISSING]'",
};

void write_log(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  Rng rng;
  std::string chunk;
  std::size_t written = 0;
  std::uint64_t line = 0;
  const std::size_t error_every = kTargetBytes / 100 / 12;  // about a dozen error lines in all
  while (written < kTargetBytes) {
    // The coin is drawn only at an error slot, because && stops at the first false operand.
    // Elsewhere the clock starts at 08:00:00 and moves on one second per 40 lines, and the format
    // switches every 5,000 lines: 0 to 4,999 are vanilla, 5,000 to 9,999 Paper.
    std::string l = (line % error_every == error_every / 2 && rng.below(2) == 0)
                        ? std::string(kErrorLines[rng.below(std::size(kErrorLines))])
                        : ordinary_line(rng, 8 * 3600 + line / 40, (line / 5000) % 2 == 1);
    l += '\n';
    written += l.size();
    chunk += l;
    // Lines are gathered into blocks of just over 1 MiB, so the stream gets few large writes.
    if (chunk.size() > (1 << 20)) {
      out << chunk;
      chunk.clear();
    }
    ++line;
  }
  // Writes the last partial block; the stream then closes on return, so main reads the full file
  // size.
  out << chunk;
}

// Runs `grep -c PATTERN FILE`; the wall time in seconds, and the count it printed.
double time_grep(const fs::path& file, std::string& count) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  const std::string path = file.string();
  const char* argv[] = {"grep", "-c", kGrepPattern, path.c_str(), nullptr};
  pid_t pid = -1;
  const auto start = Clock::now();
  // Returns an error number instead of setting errno, and looks grep up through PATH.
  const int rc = ::posix_spawnp(&pid, "grep", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return -1;
  }
  count.clear();
  char buf[64];
  // read reports the end only when no write end is left open, which is why the parent closed its
  // own copy after the spawn; otherwise this loop would wait forever.
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) count.append(buf, std::size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Taken after waitpid, so the time covers starting grep, its search and its exit.
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  while (!count.empty() && (count.back() == '\n' || count.back() == '\r')) count.pop_back();
  return secs;
}

}  // namespace

int main() {
  // mkdtemp replaces the six X characters in place, so the path must be a writable string.
  std::string tmpl = (fs::temp_directory_path() / "kw-bench-diagnostics-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder(tmpl);
  fs::create_directories(folder / "logs");
  const fs::path log = folder / "logs" / "latest.log";
  write_log(log);
  const double mb = double(fs::file_size(log)) / (1 << 20);

  // Starting values far above a real time, so the first round replaces both.
  double best_diag = 1e9, best_grep = 1e9;
  std::size_t findings = 0;
  std::string grep_count;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    const auto found = kw::scan_server_folder(folder.string(), {});
    best_diag = std::min(best_diag, std::chrono::duration<double>(Clock::now() - start).count());
    findings = found.size();

    const double g = time_grep(log, grep_count);
    if (g < 0) {
      std::fprintf(stderr, "could not run grep\n");
      fs::remove_all(folder);
      return 1;
    }
    best_grep = std::min(best_grep, g);
  }
  fs::remove_all(folder);

  const double diag_rate = mb / best_diag;
  const double grep_rate = mb / best_grep;
  // The ratio is the diagnosis rate over the grep rate: 0.05 s against 0.02 s gives 0.40, and a
  // value above 1 means the diagnosis was faster.
  std::printf("log_mb=%.1f findings=%zu grep_pattern=%s grep_count=%s diagnose_s=%.4f grep_s=%.4f ratio=%.2f\n", mb,
              findings, kGrepPattern, grep_count.c_str(), best_diag, best_grep, diag_rate / grep_rate);
  std::printf("diagnose_mb_per_s=%.1f grep_mb_per_s=%.1f\n", diag_rate, grep_rate);
  return 0;
}
