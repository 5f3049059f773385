// Listing a server's backups: makes one backup of a small world (an archive of about 80 KiB), copies it to 1,000
// archives with the program's names (each with the server's mark), then times list_backups: its first call in the
// process, and the mean of the calls after it. For scale it also times what a listing does with the folder without
// reading any archive (each name opened and looked at). As its last line:
//   archives=N first_ms=X per_call_ms=Y open_only_ms=Z
// The temporary folder is removed at the end.
//
//   build/bench/backup-list [--archives N] [--calls C]   (defaults 1,000 and 50)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "backup/backup.h"
#include "lib/app.h"
#include "lib/beneath.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

kw::Task<void> backup_into(kw::App& app, std::string folder, std::promise<kw::Result<kw::BackupResult>>& done) {
  done.set_value(co_await kw::perform_backup(app, std::move(folder)));
}

// What a listing does with the folder short of reading the archives: each name opened without
// following links and looked at.
size_t open_only(const fs::path& dir) {
  auto folder = kw::open_folder(dir);
  size_t regular = 0;
  if (!folder) return 0;
  for (const std::string& name : kw::folder_names(folder->get())) {
    kw::UniqueFd fd(::openat(folder->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) ++regular;
  }
  return regular;
}

}  // namespace

int main(int argc, char** argv) {
  size_t archives = 1000, calls = 50;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--archives") archives = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::string(argv[i]) == "--calls") calls = std::strtoul(argv[i + 1], nullptr, 10);
  }
  char tmpl[] = "/tmp/kw-bench-backup-list-XXXXXX";
  if (!::mkdtemp(tmpl) || archives == 0 || calls == 0) return 1;
  const fs::path root = tmpl;
  const fs::path server = root / "server";
  fs::create_directories(server / "world");
  if (std::FILE* f = std::fopen((server / "server.properties").c_str(), "w")) {
    std::fputs("level-name=world\n", f);
    std::fclose(f);
  }
  // Past the longest comment (64 KiB), as real archives are: the end record is found in the tail.
  if (std::FILE* f = std::fopen((server / "world/level.dat").c_str(), "w")) {
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 80 * 1024 / 8; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::fwrite(&x, sizeof x, 1, f);
    }
    std::fclose(f);
  }
  int rc = 0;
  {
    kw::App app(kw::AppOptions{root / "data", true, 2});
    std::promise<kw::Result<kw::BackupResult>> done;
    auto fut = done.get_future();
    app.runtime().spawn(backup_into(app, server.string(), done));
    auto made = fut.get();
    if (!made) {
      std::printf("backup failed: %s\n", made.error().c_str());
      rc = 1;
    } else {
      const fs::path backups = server / "backups";
      const fs::path first = backups / made->filename;
      for (size_t i = 0; i < archives; ++i)
        fs::copy_file(first, backups / ("backup-" + std::to_string(1600000000 + i) + ".zip"));
      fs::remove(first);
      // Archives just written are read again until their last change settles.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));

      auto t0 = Clock::now();
      const size_t listed = kw::list_backups(app, server.string()).size();
      const double first_ms = ms_since(t0);
      t0 = Clock::now();
      for (size_t i = 0; i < calls; ++i)
        if (kw::list_backups(app, server.string()).size() != listed) rc = 1;
      const double per_call_ms = ms_since(t0) / double(calls);
      t0 = Clock::now();
      for (size_t i = 0; i < calls; ++i) open_only(backups);
      const double open_ms = ms_since(t0) / double(calls);
      if (listed != archives) {
        std::printf("listed %zu of %zu archives\n", listed, archives);
        rc = 1;
      }
      std::printf("archives=%zu first_ms=%.1f per_call_ms=%.1f open_only_ms=%.1f\n", archives, first_ms, per_call_ms,
                  open_ms);
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
