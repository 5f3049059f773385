#include "backup/backup.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

#include "backup/cloud.h"
#include "backup/zip_writer.h"
#include "lib/app.h"
#include "lib/copy.h"
#include "lib/files.h"
#include "lib/log.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "lib/walk.h"
#include "records/game_type.h"
#include "rust_config/rust_config.h"
#include "server_files/world.h"
#include "settings/server_config.h"
#include "settings/server_settings.h"

namespace kw {

namespace fs = std::filesystem;

// ---- one archive operation per server

namespace {

std::mutex guards_mu;
std::condition_variable guards_cv;
std::map<std::string, bool> busy_servers;

}  // namespace

ArchiveGuard::~ArchiveGuard() {
  if (key_.empty()) return;
  {
    std::lock_guard lock(guards_mu);
    busy_servers.erase(key_);
  }
  guards_cv.notify_all();
}

ArchiveGuard lock_archives(const std::string& folder) {
  std::string key = server_folder_key(folder);
  std::unique_lock lock(guards_mu);
  guards_cv.wait(lock, [&] { return !busy_servers.count(key); });
  busy_servers[key] = true;
  return ArchiveGuard(std::move(key));
}

std::optional<ArchiveGuard> try_lock_archives(const std::string& folder) {
  std::string key = server_folder_key(folder);
  std::lock_guard lock(guards_mu);
  if (busy_servers.count(key)) return std::nullopt;
  busy_servers[key] = true;
  return ArchiveGuard(std::move(key));
}

// ---- folders and sources

fs::path backups_folder(std::string_view folder) { return fs::path(folder) / "backups"; }
fs::path snapshots_folder(std::string_view folder) { return backups_folder(folder) / "snapshots"; }

std::vector<std::string> backup_folder_names(const std::string& folder) {
  if (read_server_game_type(folder) == GameType::Rust) return {"server/" + std::string(kRustIdentity)};
  return world_folder_names(folder);
}

std::vector<BackupSource> backup_source_folders(const std::string& folder) {
  std::vector<BackupSource> out;
  if (read_server_game_type(folder) == GameType::Rust) {
    for (auto& [prefix, path] : rust_identity_folder(folder)) out.push_back({prefix, path});
    return out;
  }
  for (const std::string& name : world_folder_names(folder)) {
    const fs::path p = fs::path(folder) / name;
    std::error_code ec;
    if (fs::is_directory(p, ec)) out.push_back({name, p});
  }
  return out;
}

// ---- listing and pruning

std::vector<BackupEntry> list_archives(const fs::path& folder) {
  std::vector<BackupEntry> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".zip" || p.stem().empty()) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    out.push_back({decode_utf8_lenient(p.filename().string()), uint64_t(st.st_size),
                   st.st_mtim.tv_sec < 0 ? 0 : uint64_t(st.st_mtim.tv_sec)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const BackupEntry& a, const BackupEntry& b) { return a.created_unix > b.created_unix; });
  return out;
}

void prune_archives(const fs::path& folder, size_t keep) {
  const auto archives = list_archives(folder);
  for (size_t i = keep; i < archives.size(); ++i) ::unlink((folder / archives[i].filename).c_str());
}

void prune_backups(const std::string& folder, size_t keep) { prune_archives(backups_folder(folder), keep); }
void prune_snapshots(const std::string& folder) { prune_archives(snapshots_folder(folder), kSnapshotsKept); }

std::vector<BackupEntry> list_backups(const std::string& folder) { return list_archives(backups_folder(folder)); }
std::vector<BackupEntry> list_snapshots(const std::string& folder) { return list_archives(snapshots_folder(folder)); }

// ---- the secondary folder

std::optional<std::string> get_secondary_backup_dir(const std::string& folder) {
  return load_server_config(folder).secondary_backup_dir;
}

Status set_secondary_backup_dir(const std::string& folder, const std::optional<std::string>& dir) {
  return update_server_config(folder, [&](ServerConfig& c) { c.secondary_backup_dir = trimmed_or_none(dir); });
}

// ---- making an archive

namespace {

// "{stem}.zip", then "{stem}-2.zip", "{stem}-3.zip"...
std::string numbered(const std::string& stem, int n) {
  return n == 1 ? stem + ".zip" : stem + "-" + std::to_string(n) + ".zip";
}

bool name_taken(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Archives left half-written by a process that ended while writing them.
void remove_partial_archives(const fs::path& archive_folder) {
  std::error_code ec;
  for (fs::directory_iterator it(archive_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 12 && name.ends_with(".zip.partial")) ::unlink(it->path().c_str());
  }
}

// The steps on disk, with the server's archive guard held by the caller.
struct Written {
  Result<std::string> name = err("");
  fs::path path;
  std::optional<std::string> copy_warning;
};

Written write_archive(const std::string& folder, const fs::path& archive_folder, const std::string& kind) {
  Written w;
  const auto sources = backup_source_folders(folder);
  if (sources.empty()) {
    w.name = err(std::string(kNoWorldMessage));
    return w;
  }
  std::error_code ec;
  fs::create_directories(archive_folder, ec);
  if (ec) {
    w.name = err(os_error_text(ec.value()));
    return w;
  }
  remove_partial_archives(archive_folder);

  std::vector<ZipInput> inputs;
  for (const auto& source : sources) {
    Status s = walk_files(
        source.folder, WalkErrors::Stop,
        [&](const fs::path& path, const std::string& rel, const struct stat& st) {
          inputs.push_back({source.prefix + "/" + decode_utf8_lenient(rel), path, uint64_t(st.st_size)});
          return ok();
        },
        // A link out of the world (to a file, a folder, the home folder) holds nothing of it.
        WalkLinks::InsideOnly);
    if (!s) {
      w.name = std::move(s).take_error();
      return w;
    }
  }

  // A name of its own: two archives of the same second never share a file.
  const std::string stem = kind + "-" + std::to_string(unix_now());
  int n = 1;
  while (name_taken(archive_folder / numbered(stem, n))) ++n;
  const fs::path partial = archive_folder / (numbered(stem, n) + ".partial");
  if (Status s = write_zip_archive(partial, inputs); !s) {
    ::unlink(partial.c_str());
    w.name = std::move(s).take_error();
    return w;
  }
  for (;; ++n) {
    const fs::path target = archive_folder / numbered(stem, n);
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      w.name = numbered(stem, n);
      w.path = target;
      break;
    }
    if (errno != EEXIST) {
      const int e = errno;
      ::unlink(partial.c_str());
      w.name = err(os_error_text(e));
      return w;
    }
  }
  if (int dfd = ::open(archive_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }

  // The secondary copy, never over a file that is there already (another server's archive of the
  // same second, say).
  if (auto dir = get_secondary_backup_dir(folder)) {
    fs::create_directories(*dir, ec);
    Status copied = ec ? Status(err(os_error_text(ec.value()))) : Status();
    if (copied) {
      const std::string copy_stem = w.name->substr(0, w.name->size() - 4);
      for (int k = 1;; ++k) {
        copied = copy_file_whole(w.path, fs::path(*dir) / numbered(copy_stem, k), CopyMode::KeepExisting);
        if (copied || copied.error() != os_error_text(EEXIST) || k >= 100) break;
      }
    }
    if (!copied)
      w.copy_warning = "Backup saved locally, but couldn't copy to the secondary location: " + copied.error();
  }
  return w;
}

}  // namespace

Task<ArchiveGuard> lock_archives_async(const std::string& folder) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (auto guard = try_lock_archives(folder)) co_return std::move(*guard);
    timer.expires_after(std::chrono::milliseconds(100));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

namespace {

// The archive written and copied, the server's archive lock held for just that: never while it is
// uploaded, so that a slow cloud service keeps no restore or snapshot waiting.
Task<Written> make_archive(App& app, std::string folder, fs::path archive_folder, std::string kind) {
  ArchiveGuard guard = co_await lock_archives_async(folder);
  auto work = [folder, archive_folder, kind] { return write_archive(folder, archive_folder, kind); };
  co_return co_await app.runtime().run_blocking(std::move(work));
}

void prune_to_setting(const std::string& folder) {
  // A limit of 0 (only by editing the file) means no limit, as the settings command stores it.
  const auto max = load_server_config(folder).max_backups;
  if (max && *max > 0) prune_backups(folder, *max);
}

// Uploads handed off by scheduled backups and not yet finished.
struct BackgroundUploads {
  std::atomic<size_t> running{0};
};

}  // namespace

Task<Result<BackupResult>> create_backup_archive(App& app, std::string folder, fs::path archive_folder,
                                                 std::string kind) {
  Written w = co_await make_archive(app, folder, archive_folder, kind);
  if (!w.name) co_return std::move(w.name).take_error();
  BackupResult result{*w.name, w.copy_warning, std::nullopt};
  Status uploaded = co_await upload_backup_to_cloud(app, folder, w.path, *w.name);
  if (!uploaded) result.cloud_upload_warning = "Backup saved locally, but the cloud upload failed: " + uploaded.error();
  co_return result;
}

Task<Result<BackupResult>> perform_backup(App& app, std::string folder) {
  auto r = co_await create_backup_archive(app, folder, backups_folder(folder), "backup");
  if (r) prune_to_setting(folder);
  co_return r;
}

Task<Result<std::string>> perform_scheduled_backup(App& app, std::string folder) {
  Written w = co_await make_archive(app, folder, backups_folder(folder), "backup");
  if (!w.name) co_return std::move(w.name).take_error();
  prune_to_setting(folder);
  if (load_server_config(folder).cloud_backup_enabled) {
    auto& uploads = app.part<BackgroundUploads>();
    ++uploads.running;
    app.runtime().spawn([&app, &uploads, folder, path = w.path, name = *w.name]() -> Task<void> {
      Status s = co_await upload_backup_to_cloud(app, folder, path, name);
      if (!s) log_line("backup_loop: the cloud upload of " + path.string() + " failed: " + s.error());
      --uploads.running;
    });
  }
  co_return *w.name;
}

size_t background_uploads_running(App& app) { return app.part<BackgroundUploads>().running.load(); }

Task<Result<BackupResult>> create_backup(App& app, std::string folder) {
  co_return co_await perform_backup(app, std::move(folder));
}

Task<Result<BackupResult>> create_snapshot(App& app, std::string folder) {
  auto r = co_await create_backup_archive(app, folder, snapshots_folder(folder), "snapshot");
  if (r) prune_snapshots(folder);
  co_return r;
}

}  // namespace kw
