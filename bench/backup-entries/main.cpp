// Archives of very many entries: makes a backup-like archive of N entries, a world's level.dat and
// empty files in folders of 1,000 (with the program's own ZIP writer), then reads its contents
// (get_backup_info) and restores it, each in a child process of its own so that the peak memory is
// that step's alone. As its last line:
//   entries=N info_peak_rss_mb=A info_s=B restore_peak_rss_mb=C restore_s=D
// The temporary folder is removed at the end.
//
//   build/bench/backup-entries [--entries N]   (default 400,000; at most 1,000,000 are read)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "backup/restore.h"
#include "backup/zip_writer.h"
#include "lib/app.h"
#include "settings/running_check.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  double seconds = -1;
  double peak_rss_mb = -1;
};

// Runs `step` in a child process; its time and peak memory, or -1 for both when it failed.
Figures in_child(const std::function<bool()>& step) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const auto t0 = Clock::now();
    Figures f;
    if (step()) {
      f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      struct rusage ru {};
      ::getrusage(RUSAGE_SELF, &ru);
      f.peak_rss_mb = double(ru.ru_maxrss) / 1024.0;
    }
    (void)!::write(pipe_fds[1], &f, sizeof f);
    std::fflush(stdout);
    ::_exit(f.seconds < 0 ? 1 : 0);
  }
  ::close(pipe_fds[1]);
  Figures f;
  if (::read(pipe_fds[0], &f, sizeof f) != ssize_t(sizeof f)) f = {};
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return f;
}

bool make_archive(const fs::path& archive, const fs::path& scratch, size_t entries) {
  fs::create_directories(scratch);
  std::ofstream(scratch / "empty");
  std::ofstream(scratch / "level") << "archived";
  const int out = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return false;
  auto file = [](const fs::path& p, std::string name, uint64_t size) {
    return kw::ZipFile{kw::UniqueFd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)), std::move(name), size};
  };
  kw::Status s = kw::write_zip_archive(out, [&](const kw::ZipAdd& add) -> kw::Status {
    if (kw::Status a = add(file(scratch / "level", "world/level.dat", 8)); !a) return a;
    for (size_t i = 0; i + 1 < entries; ++i)
      if (kw::Status a = add(file(scratch / "empty",
                                  "world/d" + std::to_string(i / 1000) + "/f" + std::to_string(i % 1000) + ".dat", 0));
          !a)
        return a;
    return kw::ok();
  });
  ::close(out);
  if (!s) std::printf("archive: %s\n", s.error().c_str());
  return s.ok();
}

}  // namespace

int main(int argc, char** argv) {
  size_t entries = 400000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--entries") entries = std::strtoul(argv[i + 1], nullptr, 10);

  char tmpl[] = "/tmp/kw-bench-backup-entries-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  const fs::path server = root / "server";
  fs::create_directories(server / "backups");
  std::ofstream(server / "world/level.dat") << "current";
  const fs::path archive = server / "backups/many.zip";
  int rc = 0;
  const Figures made = in_child([&] { return make_archive(archive, root / "scratch", entries); });
  if (made.seconds < 0) {
    std::printf("making the archive failed\n");
    rc = 1;
  } else {
    std::printf("archive: %zu entries, %.0f MB, made in %.2f s\n", entries,
                double(fs::file_size(archive)) / double(1 << 20), made.seconds);
    const Figures info = in_child([&] {
      auto contents = kw::get_backup_info(server.string(), "many.zip");
      if (!contents) std::printf("get_backup_info failed: %s\n", contents.error().c_str());
      return contents.ok();
    });
    std::printf("get_backup_info: %.2f s, peak %.0f MB resident\n", info.seconds, info.peak_rss_mb);
    const Figures restore = in_child([&] {
      kw::App app(kw::AppOptions{root / "data", true, 2});
      kw::set_server_running_check(app, [](const std::string&) -> kw::Result<bool> { return false; });
      kw::Status s = kw::restore_backup(app, server.string(), "many.zip");
      if (!s) std::printf("restore_backup failed: %s\n", s.error().c_str());
      return s.ok();
    });
    std::printf("restore_backup: %.2f s, peak %.0f MB resident\n", restore.seconds, restore.peak_rss_mb);
    if (info.seconds < 0 || restore.seconds < 0) rc = 1;
    std::printf("entries=%zu info_peak_rss_mb=%.0f info_s=%.2f restore_peak_rss_mb=%.0f restore_s=%.2f\n", entries,
                info.peak_rss_mb, info.seconds, restore.peak_rss_mb, restore.seconds);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
