#include "backup/restore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string_view>

#include "backup/backup.h"
#include "lib/app.h"
#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/safe_path.h"
#include "lib/zip_reader.h"
#include "settings/running_check.h"
#include "settings/server_config.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// The archive `filename` of an archive folder: a plain name only.
Result<fs::path> archive_in(const fs::path& archive_folder, const std::string& filename) {
  if (!is_plain_name(filename)) return unsafe_path_error(filename);
  return archive_folder / filename;
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A new folder "{base}-{unix}" (then "-2"...) in the server folder `dir`, opened: its name and
// descriptor.
struct WorkFolder {
  std::string name;
  UniqueFd fd;
};
Result<WorkFolder> make_work_folder(int dir, const std::string& base) {
  const std::string stem = base + "-" + std::to_string(unix_now());
  for (int n = 1; n < 1000; ++n) {
    std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
    if (::mkdirat(dir, name.c_str(), 0700) == 0) {
      UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) return err(os_error_text(errno));
      return WorkFolder{std::move(name), std::move(fd)};
    }
    if (errno != EEXIST) return err(os_error_text(errno));
  }
  return err(os_error_text(EEXIST));
}

struct Move {
  fs::path current;     // the folder's place in the server folder
  fs::path aside;       // where the old folder went, or empty
  bool placed = false;  // the archive's folder was moved into `current`
  fs::path staged;      // where it came from
};

// Puts the old folders back after a failed swap.
void roll_back(std::vector<Move>& moves) {
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    std::error_code ec;
    if (it->placed) {
      fs::rename(it->current, it->staged, ec);
      if (ec) fs::remove_all(it->current, ec);
    }
    if (!it->aside.empty()) fs::rename(it->aside, it->current, ec);
  }
}

constexpr std::string_view kStagingPrefix = ".kettleway-backup-restore-";
constexpr std::string_view kPreviousPrefix = ".kettleway-backup-previous-";
// The set-aside worlds of a restore whose swap finished: renamed so before they are removed, so
// that a removal cut short is never taken for a swap to roll back.
constexpr std::string_view kReplacedPrefix = ".kettleway-backup-replaced-";

// Rolls back the swap a `previous` folder stands for; true when every world in it went back.
bool roll_back_interrupted(const std::string& folder, const fs::path& previous) {
  const std::vector<std::string> names = backup_folder_names(folder);
  bool all_back = true;
  std::error_code ec;
  for (fs::directory_iterator it(previous, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string child = it->path().filename().string();
    size_t t = 0;
    const bool numbered = !child.empty() && child.size() < 6 &&
                          std::all_of(child.begin(), child.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numbered) t = std::stoul(child);
    if (!numbered || t >= names.size()) {
      all_back = false;  // not ours to place: left as it is
      continue;
    }
    const fs::path current = fs::path(folder) / names[t];
    std::error_code e;
    if (exists_no_follow(current)) {
      // The archive's copy, placed before the swap was cut short: set aside beside the staging
      // copy (both only ever hold what the archive holds), never removed before the world is back.
      const fs::path placed = previous.parent_path() / (std::string(kStagingPrefix) + "placed-" + child);
      fs::remove_all(placed, e);
      fs::rename(current, placed, e);
      if (e) {
        all_back = false;
        continue;
      }
    }
    fs::create_directories(current.parent_path(), e);
    fs::rename(it->path(), current, e);
    if (e) all_back = false;
  }
  return all_back && !ec;
}

}  // namespace

void recover_interrupted_restore(const std::string& folder) {
  std::vector<fs::path> staging, previous, replaced;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string name = it->path().filename().string();
    if (name.starts_with(kPreviousPrefix)) previous.push_back(it->path());
    else if (name.starts_with(kReplacedPrefix)) replaced.push_back(it->path());
    else if (name.starts_with(kStagingPrefix)) staging.push_back(it->path());
  }
  for (const auto& p : previous)
    if (roll_back_interrupted(folder, p)) {
      std::error_code e;
      fs::remove(p, e);  // empty once every world is back
    }
  // Only copies of an archive are left in these (and worlds the user chose to replace).
  for (const auto& group : {replaced, staging})
    for (const auto& p : group) {
      std::error_code e;
      fs::remove_all(p, e);
    }
  // The archive copies set aside by the roll-backs above.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(std::string(kStagingPrefix) + "placed-")) {
      std::error_code e;
      fs::remove_all(it->path(), e);
    }
}

Status restore_archive(const std::string& folder, const fs::path& archive) {
  auto guard = try_lock_archives(folder);
  if (!guard) return err(std::string(kArchiveBusyMessage));
  recover_interrupted_restore(folder);

  auto reader = ZipReader::open(archive);
  if (!reader) return std::move(reader).take_error();
  auto entries = reader->entries();
  if (!entries) return std::move(entries).take_error();

  // Only entries below the folders a backup of this server holds are restored.
  const std::vector<std::string> names = backup_folder_names(folder);
  std::vector<std::vector<std::string>> tops;
  for (const auto& n : names) tops.push_back(path_components(n));
  std::vector<bool> in_archive(names.size(), false);
  std::vector<ZipReader::Entry> kept;
  for (auto& e : *entries) {
    if (!e.name || e.is_link) continue;
    const auto& parts = e.name->parts;
    for (size_t t = 0; t < tops.size(); ++t) {
      const auto& top = tops[t];
      if (parts.size() < top.size() || (parts.size() == top.size() && !e.name->is_folder)) continue;
      if (!std::equal(top.begin(), top.end(), parts.begin())) continue;
      in_archive[t] = true;
      kept.push_back(e);
      break;
    }
  }
  if (std::find(in_archive.begin(), in_archive.end(), true) == in_archive.end())
    return err("This archive holds no world folders of this server.");

  // Unpack everything first: a damaged entry fails here, before the world is touched. All of it
  // below the server folder's descriptor: no link planted on the way is ever followed.
  auto server = open_folder(folder);
  if (!server) return std::move(server).take_error();
  const int dir = server->get();
  auto staging = make_work_folder(dir, std::string(kStagingPrefix.substr(0, kStagingPrefix.size() - 1)));
  if (!staging) return std::move(staging).take_error();
  std::error_code ec;
  const fs::path staging_path = fs::path(folder) / staging->name;
  if (Status s = reader->extract(kept, staging->fd.get()); !s) {
    fs::remove_all(staging_path, ec);
    return s;
  }
  auto previous = make_work_folder(dir, std::string(kPreviousPrefix.substr(0, kPreviousPrefix.size() - 1)));
  if (!previous) {
    fs::remove_all(staging_path, ec);
    return std::move(previous).take_error();
  }
  const fs::path previous_path = fs::path(folder) / previous->name;

  auto os_failed = [] { return err(os_error_text(errno)); };
  std::vector<Move> moves;
  Status swapped = ok();
  for (size_t t = 0; t < names.size() && swapped; ++t) {
    Move m;
    m.current = fs::path(folder) / names[t];
    m.staged = staging_path / names[t];
    const std::vector<std::string> parts = path_components(names[t]);
    // The folder that holds the world in the server folder, made when the archive brings one.
    Result<UniqueFd> holder = make_folders_beneath(dir, parts, in_archive[t] ? parts.size() - 1 : 0);
    if (holder && !in_archive[t] && parts.size() > 1) {
      UniqueFd above(open_beneath(dir, names[t].substr(0, names[t].rfind('/')), O_RDONLY | O_DIRECTORY));
      if (!above) continue;  // nothing of this world is here
      holder = std::move(above);
    }
    if (!holder) {
      swapped = std::move(holder).take_error();
      break;
    }
    const char* name = parts.back().c_str();
    struct stat st {};
    const bool present = ::fstatat(holder->get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present && !in_archive[t]) continue;
    if (present) {
      const std::string aside = std::to_string(t);
      if (::renameat(holder->get(), name, previous->fd.get(), aside.c_str()) != 0) {
        swapped = os_failed();
        break;
      }
      m.aside = previous_path / aside;
    }
    moves.push_back(m);
    if (in_archive[t]) {
      // Made when the archive holds only folder entries below it.
      Result<UniqueFd> staged_holder = make_folders_beneath(staging->fd.get(), parts, parts.size() - 1);
      if (staged_holder) (void)::mkdirat(staged_holder->get(), name, 0777);
      if (!staged_holder || ::renameat(staged_holder->get(), name, holder->get(), name) != 0) {
        swapped = staged_holder ? os_failed() : std::move(staged_holder).take_error();
        break;
      }
      moves.back().placed = true;
    }
  }
  if (!swapped) {
    roll_back(moves);
    fs::remove_all(staging_path, ec);
    fs::remove(previous_path, ec);  // empty again once everything is back
    return swapped;
  }
  // remove_all takes links away without following them: a world folder that was a link leaves
  // what it pointed to alone. Renamed first: a removal cut short is never rolled back.
  fs::path replaced = previous_path;
  replaced.replace_filename(std::string(kReplacedPrefix) + previous->name.substr(kPreviousPrefix.size()));
  fs::rename(previous_path, replaced, ec);
  fs::remove_all(ec ? previous_path : replaced, ec);
  fs::remove_all(staging_path, ec);
  return ok();
}

Status delete_backup(const std::string& folder, const std::string& filename) {
  auto path = archive_in(backups_folder(folder), filename);
  if (!path) return std::move(path).take_error();
  if (::unlink(path->c_str()) != 0) return err(os_error_text(errno));
  return ok();
}

Result<BackupContents> get_backup_info(const std::string& folder, const std::string& filename) {
  auto path = archive_in(backups_folder(folder), filename);
  if (!path) return std::move(path).take_error();
  auto reader = ZipReader::open(*path);
  if (!reader) return std::move(reader).take_error();
  auto entries = reader->entries();
  if (!entries) return std::move(entries).take_error();
  std::map<std::string, std::pair<uint64_t, uint64_t>> groups;  // ordered by bytes
  for (const auto& e : *entries) {
    if (!e.name || e.name->is_folder) continue;
    // The first component of the name as stored ("." for "./...").
    const std::string& s = e.stored_name;
    const std::string group = s.substr(0, s.find_first_of("/\\"));
    auto& g = groups[group];
    g.first += e.size;
    g.second += 1;
  }
  BackupContents out;
  for (auto& [name, g] : groups) {
    out.dimensions.push_back({name, g.first, g.second});
    out.total_size_bytes += g.first;
  }
  return out;
}

namespace {

Status restore_from(App& app, const std::string& folder, const fs::path& archive_folder, const std::string& filename) {
  auto path = archive_in(archive_folder, filename);
  if (!path) return std::move(path).take_error();
  auto running = server_is_running(app, folder);
  if (!running) return std::move(running).take_error();
  if (*running) return err("Stop the server before restoring a backup.");
  // An archive marked with another server's id holds that server's world, whatever folder it lies
  // in (a backups folder shared by several servers): it never replaces this one's. One that can't
  // be opened or read is left for the restore to report.
  if (auto dir = open_folder(archive_folder)) {
    UniqueFd archive(::openat(dir->get(), filename.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const std::optional<std::string> comment = archive ? read_zip_comment(archive.get()) : std::nullopt;
    if (comment && comment->starts_with(kArchiveMarkPrefix)) {
      const std::optional<std::string> id = load_server_config(folder).server_id;
      if (!id || id->empty() || *comment != archive_mark(*id))
        return err("This archive was made by another server, so it is not restored into this one: " + filename);
    }
  }
  return restore_archive(folder, *path);
}

}  // namespace

Status restore_backup(App& app, const std::string& folder, const std::string& filename) {
  return restore_from(app, folder, backups_folder(folder), filename);
}

Status restore_snapshot(App& app, const std::string& folder, const std::string& filename) {
  return restore_from(app, folder, snapshots_folder(folder), filename);
}

}  // namespace kw
