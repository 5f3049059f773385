#pragma once
// Programs run for their output: to their end, within bounds on their silence and their length (an
// installer), or within a time limit (a short question to a system tool). Each is a child started by
// spawn_process (platform/process.h), with its standard input empty, waited for by its own pid and
// ended with whatever is left of its process group.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "platform/process.h"

namespace kw {

// Runs a program to its end with an empty standard input, capturing its standard output and error.
// Errors only when it cannot be started (the system's text).
struct ProgramOutput {
  ExitCode exit_code = 0;
  std::string out;
  std::string err;
};
Result<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& cwd = {});

// The bounds of a program run for its caller's sake (an installer): only the end of each output
// stream is kept, and the run is ended when it shows no sign of life or takes too long.
struct OutputBounds {
  size_t kept_bytes = 64 * 1024;                                   // of each stream, its last bytes
  std::chrono::milliseconds quiet_limit{std::chrono::minutes(5)};  // no output this long: ended
  std::chrono::milliseconds ceiling{std::chrono::hours(1)};        // running this long: ended
  std::chrono::milliseconds progress_every{std::chrono::seconds(2)};
};
// The bounds of the installers the program runs (the Forge and NeoForge installers, SteamCMD). An
// App holds them as a part (App::part), so a test may shorten them.
struct InstallerBounds {
  OutputBounds installer{};
  OutputBounds steamcmd{64 * 1024, std::chrono::minutes(10), std::chrono::hours(4), std::chrono::seconds(2)};
};
// How a bounded run ended: by itself, or killed for its silence or at its ceiling.
enum class RunEnd { Exited, Quiet, Ceiling };
struct BoundedRun {
  RunEnd end = RunEnd::Exited;
  ProgramOutput output;       // the exit code (when it exited) and the kept end of each stream
  uint64_t output_bytes = 0;  // all it wrote, on both streams
  std::chrono::milliseconds elapsed{0};
};
// Told every OutputBounds::progress_every while the program runs: the time since its start and the
// bytes it has written so far. "12 s, 1.5 MB of output" for a line of progress.
using RunProgress = std::function<void(std::chrono::milliseconds elapsed, uint64_t output_bytes)>;
std::string run_progress_text(std::chrono::milliseconds elapsed, uint64_t output_bytes);
// "5 minutes", "1 hour", "300 ms": a bound in words.
std::string bound_words(std::chrono::milliseconds bound);
// The error of a run ended by its bounds: "{who} showed no progress (no output) for 5 minutes and
// was stopped" or "{who} was still running after 1 hour and was stopped", then the last line of its
// output when it wrote any. None for a run that ended by itself.
std::optional<std::string> bounded_run_failure(std::string_view who, const BoundedRun& run, const OutputBounds& bounds);
// run_program within `bounds`: a program silent for `quiet_limit`, or still running at `ceiling`, is
// killed (SIGKILL) with what is left of its process group, and reaped before this returns. Its end
// is seen when the program itself ends, even when something it started holds its output open.
// Errors only when it cannot be started (the system's text).
Result<BoundedRun> run_program_bounded(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& cwd, const OutputBounds& bounds,
                                       const RunProgress& progress = {});

// Runs a program with an empty standard input for at most `limit`. Standard output is kept when
// `keep_stdout`; standard error is dropped. A program still running when the limit passes is killed
// (SIGKILL) with everything left in its process group and reaped before this returns, so nothing it
// started goes on afterwards; one that ended on its own before the kill is reported with its own
// exit code, even when that end came at the very last moment. Errors only when it cannot be started
// (the system's text, as spawn_process gives it).
struct LimitedRun {
  std::optional<ExitCode> exit_code;  // none: the limit passed and the program was killed
  std::string out;
};
Result<LimitedRun> run_program_limited(const std::string& program, const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit, bool keep_stdout = false);

}  // namespace kw
