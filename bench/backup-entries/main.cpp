// Archives of very many entries: makes a backup-like archive of N entries, a world's level.dat and
// empty files in folders of 1,000 (with the program's own ZIP writer), then reads its contents
// (get_backup_info), restores it and unpacks it as the Files view does (extract_server_zip), each in
// a child process of its own so that the peak memory is that step's alone. Then the same restore for
// an archive of one entry `--depth` folders deep (default 32,700, about the most a name holds) beside
// the world's level.dat and 1 MiB of random bytes (without them, its folders' blocks are too many
// for its size). Then an archive of 2,000 empty files each 98 folders of its own deep, restored and
// unpacked: whether each is refused, and what it left on the disk. As its last line:
//   entries=N info_peak_rss_mb=A info_s=B restore_peak_rss_mb=C restore_s=D unzip_peak_rss_mb=G unzip_s=H depth=M
//   deep_restore_peak_rss_mb=E deep_restore_s=F folders_restore=ok|refused folders_restore_disk_mb=I
//   folders_unzip=ok|refused folders_unzip_disk_mb=J app_peak_rss_mb=K
// (K: a child that only makes the program's state, as the restore and the unpacking each do first.)
// The temporary folder is removed at the end.
//
//   build/bench/backup-entries [--entries N] [--depth M]   (default 400,000; at most 1,000,000 are read)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "backup/restore.h"
#include "backup/zip_writer.h"
#include "lib/app.h"
#include "lib/beneath.h"
#include "lib/server_root.h"
#include "server_files/files.h"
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

// An archive of the world's level.dat, `filler` random bytes and, for each name `more` gives, an
// empty file.
bool make_world_archive(const fs::path& archive, const fs::path& scratch,
                        const std::function<std::optional<std::string>()>& more, size_t filler = 0) {
  fs::create_directories(scratch);
  std::ofstream(scratch / "empty");
  std::ofstream(scratch / "level") << "archived";
  {
    std::mt19937_64 random(7);
    std::string bytes(filler, '\0');
    for (char& c : bytes) c = char(random());
    std::ofstream(scratch / "filler", std::ios::binary) << bytes;
  }
  const int out = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return false;
  auto file = [](const fs::path& p, std::string name, uint64_t size) {
    return kw::ZipFile{kw::UniqueFd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)), std::move(name), size};
  };
  kw::Status s = kw::write_zip_archive(out, [&](const kw::ZipAdd& add) -> kw::Status {
    if (kw::Status a = add(file(scratch / "level", "world/level.dat", 8)); !a) return a;
    if (filler > 0)
      if (kw::Status a = add(file(scratch / "filler", "world/filler.dat", filler)); !a) return a;
    while (std::optional<std::string> name = more())
      if (kw::Status a = add(file(scratch / "empty", std::move(*name), 0)); !a) return a;
    return kw::ok();
  });
  ::close(out);
  if (!s) std::printf("archive: %s\n", s.error().c_str());
  return s.ok();
}

// The world's level.dat and one empty file `depth` folders below the world.
bool make_deep_archive(const fs::path& archive, const fs::path& scratch, size_t depth) {
  bool given = false;
  return make_world_archive(
      archive, scratch,
      [&]() -> std::optional<std::string> {
        if (given) return std::nullopt;
        given = true;
        std::string deep = "world/";
        for (size_t i = 0; i < depth; ++i) deep += "d/";
        return deep + "deep.dat";
      },
      size_t(1) << 20);
}

// The world's level.dat and 2,000 empty files, each 98 folders of its own deep.
bool make_folders_archive(const fs::path& archive, const fs::path& scratch) {
  size_t i = 0;
  return make_world_archive(archive, scratch, [&]() -> std::optional<std::string> {
    if (i == 2000) return std::nullopt;
    std::string name = "world/e" + std::to_string(i++) + "/";
    for (int d = 0; d < 97; ++d) name += "d/";
    return name + "f";
  });
}

// What the tree below `folder` takes of the disk, in MB.
double disk_mb(const fs::path& folder) {
  uint64_t bytes = 0;
  kw::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return 0;
  auto count = [&](const kw::BeneathEntry& e) {
    bytes += uint64_t(e.st.st_blocks) * 512;
    return kw::ok();
  };
  (void)kw::walk_beneath(dir.get(), kw::WalkErrors::Skip, count, {}, count);
  return double(bytes) / double(1 << 20);
}

// The world's level.dat and `entries` - 1 empty files, a thousand to a folder.
bool make_archive(const fs::path& archive, const fs::path& scratch, size_t entries) {
  size_t i = 0;
  return make_world_archive(archive, scratch, [&]() -> std::optional<std::string> {
    if (i + 1 >= entries) return std::nullopt;
    const size_t n = i++;
    return "world/d" + std::to_string(n / 1000) + "/f" + std::to_string(n % 1000) + ".dat";
  });
}

}  // namespace

int main(int argc, char** argv) {
  size_t entries = 400000, depth = 32700;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--entries") entries = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::string(argv[i]) == "--depth") depth = std::strtoul(argv[i + 1], nullptr, 10);
  }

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
    // The program's state alone, as the restore and the unpacking each make it: what they hold beyond
    // it is their own.
    const Figures app_alone = in_child([&] {
      kw::App app(kw::AppOptions{root / "data", true, 2});
      return true;
    });
    std::printf("an App alone: peak %.0f MB resident\n", app_alone.peak_rss_mb);
    const Figures restore = in_child([&] {
      kw::App app(kw::AppOptions{root / "data", true, 2});
      kw::set_server_running_check(app, [](const std::string&) -> kw::Result<bool> { return false; });
      kw::Status s = kw::restore_backup(app, server.string(), "many.zip");
      if (!s) std::printf("restore_backup failed: %s\n", s.error().c_str());
      return s.ok();
    });
    std::printf("restore_backup: %.2f s, peak %.0f MB resident\n", restore.seconds, restore.peak_rss_mb);
    const Figures unzip = in_child([&] {
      kw::App app(kw::AppOptions{root / "data", true, 2});
      kw::Status s = kw::extract_server_zip(app, server.string(), "backups", "many.zip");
      if (!s) std::printf("extract_server_zip failed: %s\n", s.error().c_str());
      return s.ok();
    });
    std::printf("extract_server_zip: %.2f s, peak %.0f MB resident\n", unzip.seconds, unzip.peak_rss_mb);
    (void)kw::remove_tree_at(AT_FDCWD, (server / "backups/many").string());
    // A server of its own, so that the deep restore's figures are its own.
    const fs::path deep_server = root / "deep-server";
    fs::create_directories(deep_server / "backups");
    fs::create_directories(deep_server / "world");
    std::ofstream(deep_server / "world/level.dat") << "current";
    const fs::path deep = deep_server / "backups/deep.zip";
    Figures deep_restore;
    if (in_child([&] { return make_deep_archive(deep, root / "deep-scratch", depth); }).seconds < 0) {
      std::printf("making the deep archive failed\n");
    } else {
      std::printf("deep archive: one entry %zu folders deep, %ju bytes\n", depth, uintmax_t(fs::file_size(deep)));
      deep_restore = in_child([&] {
        kw::App app(kw::AppOptions{root / "data", true, 2});
        kw::set_server_running_check(app, [](const std::string&) -> kw::Result<bool> { return false; });
        kw::Status s = kw::restore_backup(app, deep_server.string(), "deep.zip");
        if (!s) std::printf("restore_backup of the deep archive failed: %s\n", s.error().c_str());
        return s.ok();
      });
      std::printf("restore_backup (deep): %.2f s, peak %.0f MB resident\n", deep_restore.seconds,
                  deep_restore.peak_rss_mb);
    }
    // Folders that hold next to nothing: their blocks are what the archive costs.
    const fs::path folders_server = root / "folders-server";
    fs::create_directories(folders_server / "backups");
    fs::create_directories(folders_server / "world");
    std::ofstream(folders_server / "world/level.dat") << "current";
    const fs::path folders = folders_server / "backups/folders.zip";
    bool folders_restored = false, folders_unzipped = false;
    double folders_restore_mb = 0, folders_unzip_mb = 0;
    if (in_child([&] { return make_folders_archive(folders, root / "folders-scratch"); }).seconds < 0) {
      std::printf("making the archive of folders failed\n");
      rc = 1;
    } else {
      std::printf("archive of folders: 2,000 entries 98 folders deep, %ju bytes\n", uintmax_t(fs::file_size(folders)));
      folders_restored =
          in_child([&] {
            kw::App app(kw::AppOptions{root / "data", true, 2});
            kw::set_server_running_check(app, [](const std::string&) -> kw::Result<bool> { return false; });
            kw::Status s = kw::restore_backup(app, folders_server.string(), "folders.zip");
            if (!s) std::printf("restore_backup of the folders: %s\n", s.error().c_str());
            return s.ok();
          }).seconds >= 0;
      folders_restore_mb = disk_mb(folders_server / "world");
      folders_unzipped = in_child([&] {
                           kw::App app(kw::AppOptions{root / "data", true, 2});
                           kw::Status s =
                               kw::extract_server_zip(app, folders_server.string(), "backups", "folders.zip");
                           if (!s) std::printf("extract_server_zip of the folders: %s\n", s.error().c_str());
                           return s.ok();
                         }).seconds >= 0;
      folders_unzip_mb = disk_mb(folders_server / "backups/folders");
    }
    if (info.seconds < 0 || restore.seconds < 0 || unzip.seconds < 0 || deep_restore.seconds < 0) rc = 1;
    std::printf(
        "entries=%zu info_peak_rss_mb=%.0f info_s=%.2f restore_peak_rss_mb=%.0f restore_s=%.2f unzip_peak_rss_mb=%.0f "
        "unzip_s=%.2f depth=%zu deep_restore_peak_rss_mb=%.0f deep_restore_s=%.2f folders_restore=%s "
        "folders_restore_disk_mb=%.0f folders_unzip=%s folders_unzip_disk_mb=%.0f app_peak_rss_mb=%.0f\n",
        entries, info.peak_rss_mb, info.seconds, restore.peak_rss_mb, restore.seconds, unzip.peak_rss_mb, unzip.seconds,
        depth, deep_restore.peak_rss_mb, deep_restore.seconds, folders_restored ? "ok" : "refused", folders_restore_mb,
        folders_unzipped ? "ok" : "refused", folders_unzip_mb, app_alone.peak_rss_mb);
  }
  std::error_code ec;
  // The restored world goes deeper than a path can name: removed a folder at a time.
  (void)kw::remove_tree_at(AT_FDCWD, root.string());
  fs::remove_all(root, ec);
  return rc;
}
