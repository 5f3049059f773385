// An installer that prints 1 GiB and then hangs, run as the program runs the Forge and NeoForge
// installers and SteamCMD (run_program_bounded with the installers' bounds), but with the silence
// limit shortened to --quiet seconds (default 10; the program's own is 5 minutes, which changes only
// the time to the answer). Prints this process's peak memory, the seconds to the answer, the bytes
// kept and the bytes the installer wrote:
//   peak_rss_mb=A answer_s=B kept_bytes=C output_mb=D
//
//   build/bench/installer-bounds [--quiet S] [--mib N]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/program_run.h"

int main(int argc, char** argv) {
  long quiet_s = 10, mib = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--quiet") == 0) quiet_s = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::atol(argv[i + 1]);
  }
  kw::OutputBounds bounds = kw::InstallerBounds{}.installer;
  bounds.quiet_limit = std::chrono::seconds(quiet_s);
  const std::string script = "head -c " + std::to_string(mib) + "M /dev/zero; sleep 600";
  const auto start = std::chrono::steady_clock::now();
  auto run = kw::run_program_bounded("sh", {"-c", script}, {}, bounds);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!run) {
    std::fprintf(stderr, "installer-bounds bench: %s\n", run.error().c_str());
    return 2;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_rss_mb=%.1f answer_s=%.1f kept_bytes=%zu output_mb=%.0f\n", usage.ru_maxrss / 1024.0, seconds,
              run->output.out.size() + run->output.err.size(), run->output_bytes / 1048576.0);
  return 0;
}
