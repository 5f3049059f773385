// A save of server.properties whose configuration history is full (20 revisions of the file, so
// each save records one and prunes one): times `set_server_properties` and counts the fsync calls
// each save makes (the bench's own fsync stands in front of the C library's), against the figure
// recorded for a save before its revision was recorded pending (kRecordedFsyncsPerSave). Then the
// fsyncs of a Files-view save, of a revert past newer revisions, of a revert to the newest one and
// of the first save, which makes the history.
// As its last line:
//   saves=K save_ms_p50=X save_ms_max=Y fsyncs_per_save=F fsyncs_ratio=R files_save=A revert=B revert_newest=C
//   first_save=D
// The temporary folder is removed at the end.
//
//   build/bench/history-save [--saves K]   (default: 200 saves)
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config_history/config_history.h"
#include "server_files/files.h"
#include "server_files/properties.h"

namespace {
std::atomic<uint64_t> fsyncs{0};
// A save's fsyncs when its revision was named in the index only once the save was made (the
// snapshot, the index and the file, each with its folder): the cost every promise since is held to.
constexpr double kRecordedFsyncsPerSave = 6.0;
}  // namespace

// Every fsync of the program's code goes through here (it is linked into this executable).
extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
  fsyncs.fetch_add(1, std::memory_order_relaxed);
  return real(fd);
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  size_t saves = 200;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--saves") == 0) saves = std::max<size_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
  std::string tmpl = (fs::temp_directory_path() / "kw-bench-history-save-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir(tmpl);
  const std::string folder = dir.string();
  std::ofstream(dir / "server.properties") << "motd=first\nserver-port=25565\nmax-players=20\n";
  int failed = 0;
  const uint64_t before_first = fsyncs.load();
  auto save = [&](size_t n) {
    const kw::Status s = kw::set_server_properties(folder, {{"motd", "save " + std::to_string(n)}});
    if (!s) {
      std::fprintf(stderr, "save failed: %s\n", s.error().c_str());
      ++failed;
    }
  };
  // The history filled: every timed save records a revision and prunes the oldest. The first save
  // makes the history.
  save(0);
  const uint64_t first_save = fsyncs.load() - before_first;
  for (size_t n = 1; n < kw::kRevisionsPerFile; ++n) save(n);
  std::vector<double> ms;
  const uint64_t fsyncs_before = fsyncs.load();
  for (size_t k = 0; k < saves; ++k) {
    const auto start = Clock::now();
    save(kw::kRevisionsPerFile + k);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double per_save = double(fsyncs.load() - fsyncs_before) / double(saves);
  const size_t kept = kw::list_config_revisions(folder, "server.properties").size();
  // The fsyncs of one call.
  auto counted = [&](auto&& call) {
    const uint64_t before = fsyncs.load();
    if (const kw::Status s = call(); !s) {
      std::fprintf(stderr, "failed: %s\n", s.error().c_str());
      ++failed;
    }
    return fsyncs.load() - before;
  };
  const uint64_t files_save =
      counted([&] { return kw::write_server_file_text(folder, "", "server.properties", "motd=files\n"); });
  const uint64_t revert = counted([&] {
    return kw::revert_config_revision(folder, kw::list_config_revisions(folder, "server.properties").back().id);
  });
  const uint64_t revert_newest = counted([&] {
    return kw::revert_config_revision(folder, kw::list_config_revisions(folder, "server.properties").front().id);
  });
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (failed || kept != kw::kRevisionsPerFile) {
    std::fprintf(stderr, "history-save bench: %d saves failed, %zu revisions kept\n", failed, kept);
    return 2;
  }
  std::sort(ms.begin(), ms.end());
  std::printf(
      "saves=%zu save_ms_p50=%.2f save_ms_max=%.2f fsyncs_per_save=%.1f fsyncs_ratio=%.3f files_save=%llu revert=%llu "
      "revert_newest=%llu first_save=%llu\n",
      saves, ms[ms.size() / 2], ms.back(), per_save, per_save / kRecordedFsyncsPerSave,
      static_cast<unsigned long long>(files_save), static_cast<unsigned long long>(revert),
      static_cast<unsigned long long>(revert_newest), static_cast<unsigned long long>(first_save));
  return 0;
}
