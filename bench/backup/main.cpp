// Backup speed: makes a world of about 1 GB (region-like files that compress a little, and text)
// in a temporary folder, times the backup command's archive and `zip -r -6` of the same folders,
// then a restore of the archive; prints the peak memory. Then, in a child process of its own (so
// that the peak memory is that backup's alone), backs up a world of many empty files spread over
// folders of 1,000. As its last line:
//   backup_mb_per_s=X zip_mb_per_s=Y ratio=Z many_files_peak_rss_mb=M many_files_s=S
// The temporary folders are removed at the end.
//
//   build/bench/backup [--mb N] [--files F]   (N: world size in MB, default 1024; F: the many-files
//                                              case's count, default 1,000,000, 0 to leave it out)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "backup/backup.h"
#include "backup/restore.h"
#include "lib/app.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// A region-like file: 4 KiB sectors, most holding noisy chunk data, some runs of zeros and
// repeated structure, as stored chunks compress a little.
void write_region(const fs::path& p, size_t bytes, Rng& rng) {
  std::string buf(bytes, '\0');
  for (size_t off = 0; off < bytes; off += 4096) {
    const uint64_t kind = rng.next() % 10;
    for (size_t i = off; i < std::min(bytes, off + 4096); i += 8) {
      uint64_t v = kind < 6 ? rng.next() : kind < 8 ? (rng.next() & 0x0F0F0F0F0F0F0F0Full) : 0;
      std::memcpy(&buf[i], &v, std::min<size_t>(8, bytes - i));
    }
  }
  std::ofstream(p, std::ios::binary).write(buf.data(), std::streamsize(buf.size()));
}

void write_text(const fs::path& p, size_t bytes, Rng& rng) {
  std::string s;
  while (s.size() < bytes)
    s += "{\"player\":\"Player" + std::to_string(rng.next() % 500) +
         "\",\"stat\":\"minecraft:" + std::to_string(rng.next() % 2000) +
         "\",\"value\":" + std::to_string(rng.next() % 100000) + "}\n";
  std::ofstream(p, std::ios::binary) << s;
}

kw::Task<void> backup_into(kw::App& app, std::string folder, std::promise<kw::Result<kw::BackupResult>>& done) {
  done.set_value(co_await kw::perform_backup(app, std::move(folder)));
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct ManyFiles {
  double seconds = -1;
  double peak_rss_mb = -1;
};

// Backs up `files` empty files in a child process and answers its time and peak memory (-1 for
// both when it failed). Called before the process starts any thread, as fork wants.
ManyFiles many_files_case(size_t files) {
  int times[2];
  if (::pipe(times) != 0) return {};
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(times[0]);
    char tmpl[] = "/tmp/kw-bench-backup-files-XXXXXX";
    if (!::mkdtemp(tmpl)) ::_exit(1);
    const fs::path root = tmpl;
    const fs::path server = root / "server";
    int rc = 0;
    for (size_t i = 0; i < files && rc == 0; ++i) {
      const fs::path dir = server / "world" / ("d" + std::to_string(i / 1000));
      if (i % 1000 == 0) fs::create_directories(dir);
      const int fd = ::open((dir / ("f" + std::to_string(i % 1000) + ".dat")).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) rc = 1;
      else ::close(fd);
    }
    double seconds = -1;
    if (rc == 0) {
      kw::App app(kw::AppOptions{root / "data", true, 2});
      const auto t0 = Clock::now();
      std::promise<kw::Result<kw::BackupResult>> done;
      auto fut = done.get_future();
      app.runtime().spawn(backup_into(app, server.string(), done));
      auto made = fut.get();
      if (made) seconds = seconds_since(t0);
      else std::printf("many files: backup failed: %s\n", made.error().c_str());
    }
    (void)!::write(times[1], &seconds, sizeof seconds);
    std::error_code ec;
    fs::remove_all(root, ec);
    std::fflush(stdout);
    ::_exit(seconds < 0 ? 1 : 0);
  }
  ::close(times[1]);
  ManyFiles out;
  double seconds = -1;
  const bool got = ::read(times[0], &seconds, sizeof seconds) == ssize_t(sizeof seconds);
  ::close(times[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got || seconds < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
  struct rusage ru {};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  out.seconds = seconds;
  out.peak_rss_mb = double(ru.ru_maxrss) / 1024.0;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  size_t world_mb = 1024;
  size_t many_files = 1000000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--mb") world_mb = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::string(argv[i]) == "--files") many_files = std::strtoul(argv[i + 1], nullptr, 10);
  }
  ManyFiles many;
  if (many_files > 0) {
    many = many_files_case(many_files);
    std::printf("many files: %zu empty files, %.2f s, peak %.0f MB resident\n", many_files, many.seconds,
                many.peak_rss_mb);
    std::fflush(stdout);
  }

  char tmpl[] = "/tmp/kw-bench-backup-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  const fs::path server = root / "server";
  int rc = 0;
  {
    Rng rng;
    uint64_t total = 0;
    const uint64_t target = uint64_t(world_mb) << 20;
    const char* dims[] = {"world/region", "world_nether/DIM-1/region", "world_the_end/DIM1/region"};
    for (int i = 0; total < target * 95 / 100; ++i) {
      const fs::path dir = server / dims[i % 10 == 9 ? 1 + (i / 10) % 2 : 0];
      fs::create_directories(dir);
      const size_t size = (2 + rng.next() % 6) << 20;  // 2-7 MiB
      write_region(dir / ("r." + std::to_string(i) + ".0.mca"), size, rng);
      total += size;
    }
    fs::create_directories(server / "world/stats");
    for (int i = 0; total < target; ++i) {
      write_text(server / "world/stats" / ("player-" + std::to_string(i) + ".json"), 64 << 10, rng);
      total += 64 << 10;
    }
    const double mb = double(total) / double(1 << 20);
    std::printf("world: %.0f MB in %s, %u cores\n", mb, server.c_str(), std::thread::hardware_concurrency());
    std::fflush(stdout);

    kw::App app(kw::AppOptions{root / "data", true, 2});
    auto t0 = Clock::now();
    std::promise<kw::Result<kw::BackupResult>> done;
    auto fut = done.get_future();
    app.runtime().spawn(backup_into(app, server.string(), done));
    auto made = fut.get();
    const double backup_s = seconds_since(t0);
    if (!made) {
      std::printf("backup failed: %s\n", made.error().c_str());
      rc = 1;
    } else {
      const fs::path archive = server / "backups" / made->filename;
      std::printf("backup: %.2f s, archive %.0f MB\n", backup_s, double(fs::file_size(archive)) / double(1 << 20));

      t0 = Clock::now();
      const std::string cmd = "cd '" + server.string() + "' && zip -q -r -6 '" + (root / "zip.zip").string() +
                              "' world world_nether world_the_end";
      if (std::system(cmd.c_str()) != 0) rc = 1;
      const double zip_s = seconds_since(t0);
      std::printf("zip -r -6: %.2f s, archive %.0f MB\n", zip_s,
                  double(fs::file_size(root / "zip.zip")) / double(1 << 20));
      fs::remove(root / "zip.zip");

      t0 = Clock::now();
      kw::Status restored = kw::restore_archive(app, server.string(), archive);
      const double restore_s = seconds_since(t0);
      if (!restored) {
        std::printf("restore failed: %s\n", restored.error().c_str());
        rc = 1;
      }
      struct rusage ru {};
      ::getrusage(RUSAGE_SELF, &ru);
      std::printf("restore_mb_per_s=%.1f\n", mb / restore_s);
      std::printf("peak_rss_mb=%.0f\n", double(ru.ru_maxrss) / 1024.0);
      std::printf("backup_mb_per_s=%.1f zip_mb_per_s=%.1f ratio=%.2f many_files_peak_rss_mb=%.0f many_files_s=%.2f\n",
                  mb / backup_s, mb / zip_s, zip_s / backup_s, many.peak_rss_mb, many.seconds);
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
