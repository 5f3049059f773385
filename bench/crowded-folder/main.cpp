// A save into a crowded folder: makes a temporary folder holding many files of the user's named
// ".kettleway-settings.json.tmp-{pid}-{n}" (as if left by other programs, or planted), then times
// saves of the settings file in that folder. A save's time must not grow with what else the folder
// holds, and none of those files may go. As its last line:
//   files=N saves=K save_ms_median=X save_ms_max=Y files_left=L
// The temporary folder is removed at the end.
//
//   build/bench/crowded-folder [--files N] [--saves K]   (defaults: 300,000 files, 9 saves)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings_store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  size_t files = 300'000, saves = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) files = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--saves") == 0) saves = std::max<size_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
  }
  std::string tmpl = (fs::temp_directory_path() / "kw-bench-crowded-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir(tmpl);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t n = 0; n < files; ++n) {
    // This process's pid, and numbers no save of its own takes.
    const std::string name =
        ".kettleway-settings.json.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(1'000'000'000 + n);
    const int f = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (f >= 0) ::close(f);
  }
  std::vector<double> ms;
  {
    kw::SettingsStore store(dir / "kettleway-settings.json");
    for (size_t k = 0; k < saves; ++k) {
      const auto start = Clock::now();
      const kw::Status s = store.update([k](kw::json::Value& v) { v["counter"] = k; });
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!s) std::fprintf(stderr, "save failed: %s\n", s.error().c_str());
    }
  }
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".kettleway-settings.json.tmp-")) ++left;
  ::close(fd);
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::sort(ms.begin(), ms.end());
  std::printf("files=%zu saves=%zu save_ms_median=%.2f save_ms_max=%.2f files_left=%zu\n", files, saves,
              ms[ms.size() / 2], ms.back(), left);
  return 0;
}
