// Backup speed: makes a world of about 1 GB (region-like files that compress a little, and text)
// in a temporary folder, times the backup command's archive and `zip -r -6` of the same folders,
// then a restore of the archive; prints the peak memory, and as its last line
//   backup_mb_per_s=X zip_mb_per_s=Y ratio=Z
// The temporary folder is removed at the end.
//
//   build/bench/backup [--mb N]     (N: world size in MB, default 1024)
#include <sys/resource.h>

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

}  // namespace

int main(int argc, char** argv) {
  size_t world_mb = 1024;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--mb") world_mb = std::strtoul(argv[i + 1], nullptr, 10);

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
      kw::Status restored = kw::restore_archive(server.string(), archive);
      const double restore_s = seconds_since(t0);
      if (!restored) {
        std::printf("restore failed: %s\n", restored.error().c_str());
        rc = 1;
      }
      struct rusage ru {};
      ::getrusage(RUSAGE_SELF, &ru);
      std::printf("restore_mb_per_s=%.1f\n", mb / restore_s);
      std::printf("peak_rss_mb=%.0f\n", double(ru.ru_maxrss) / 1024.0);
      std::printf("backup_mb_per_s=%.1f zip_mb_per_s=%.1f ratio=%.2f\n", mb / backup_s, mb / zip_s, zip_s / backup_s);
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
