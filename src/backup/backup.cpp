#include "backup/backup.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "backup/cloud.h"
#include "backup/partial_archives.h"
#include "backup/second_copy.h"
#include "backup/zip_writer.h"
#include "lib/app.h"
#include "lib/beneath.h"
#include "lib/copy.h"
#include "lib/failure_words.h"
#include "lib/files.h"
#include "lib/hex.h"
#include "lib/log.h"
#include "lib/safe_path.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "lib/zip_reader.h"
#include "records/game_type.h"
#include "rust_config/rust_config.h"
#include "server_files/world.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"
#include "settings/server_settings.h"

namespace kw {

namespace fs = std::filesystem;

using partial_archives::partial_records;
using partial_archives::partials_mu;
using partial_archives::partials_writing;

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
  std::string key = folder_key(folder);
  std::unique_lock lock(guards_mu);
  guards_cv.wait(lock, [&] { return !busy_servers.count(key); });
  busy_servers[key] = true;
  return ArchiveGuard(std::move(key));
}

std::optional<ArchiveGuard> try_lock_archives(const std::string& folder) {
  std::string key = folder_key(folder);
  std::lock_guard lock(guards_mu);
  if (busy_servers.count(key)) return std::nullopt;
  busy_servers[key] = true;
  return ArchiveGuard(std::move(key));
}

// ---- folders and sources

fs::path backups_folder(std::string_view folder) { return fs::path(folder) / "backups"; }
fs::path snapshots_folder(std::string_view folder) { return backups_folder(folder) / "snapshots"; }

Result<std::vector<std::string>> backup_folder_names(const std::string& folder) {
  if (read_server_game_type(folder) == GameType::Rust)
    return std::vector<std::string>{"server/" + std::string(kRustIdentity)};
  std::string problem;
  std::vector<std::string> names = world_folder_names(folder, &problem);
  if (!problem.empty()) return err(std::move(problem));
  return names;
}

namespace {

// Whether the folder open at `fd` lies below the folder `top` (its device and inode): going up from
// it one ".." at a time passes through `top` before the root.
bool lies_below(int fd, const struct stat& top) {
  UniqueFd at(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  struct stat here {};
  if (!at || ::fstat(at.get(), &here) != 0) return false;
  for (;;) {
    UniqueFd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat parent {};
    if (!up || ::fstat(up.get(), &parent) != 0) return false;
    if (parent.st_dev == top.st_dev && parent.st_ino == top.st_ino) return true;
    if (parent.st_dev == here.st_dev && parent.st_ino == here.st_ino) return false;  // the root
    at = std::move(up);
    here = parent;
  }
}

// The names of the folders a backup takes. The level name is taken as server.properties writes it
// when its text stays below the server folder; where it leads on disk is for the opening to judge.
// One that names no world (level_name_problem) is refused in words that name the setting.
Result<std::vector<std::string>> source_names(const std::string& folder) {
  using Names = std::vector<std::string>;
  if (read_server_game_type(folder) == GameType::Rust) return Names{"server/" + std::string(kRustIdentity)};
  const std::string level = level_name(folder);
  if (auto problem = level_name_problem(level)) return err(std::move(*problem));
  if (level.empty() || !is_safe_relative_text(level)) return Names{};
  return Names{level, level + "_nether", level + "_the_end"};
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

Result<BackupSources> open_backup_sources(const std::string& folder) {
  auto names = source_names(folder);
  if (!names) return std::move(names).take_error();
  BackupSources out;
  auto server = open_folder(folder);
  struct stat top {};
  if (!server || ::fstat(server->get(), &top) != 0) return out;
  // The backups folder where it leads (it may be a link): a world that leads into it would hold the
  // archives, each backup all the earlier ones.
  struct stat archives {};
  UniqueFd backups(::openat(server->get(), "backups", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool have_archives = backups && ::fstat(backups.get(), &archives) == 0;
  for (const std::string& name : *names) {
    UniqueFd fd(open_beneath(server->get(), name, O_RDONLY | O_DIRECTORY));
    if (!fd && (errno == ELOOP || errno == ENOTDIR)) {
      // A link on the way (to a world kept in a sub-folder, say): followed, and the folder it
      // opened taken only when it lies inside the server folder, outside the backups folder.
      fd.reset(::openat(server->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat st {};
      if (fd && have_archives && ::fstat(fd.get(), &st) == 0 &&
          ((st.st_dev == archives.st_dev && st.st_ino == archives.st_ino) || lies_below(fd.get(), archives)))
        return err("The world folder " + name +
                   " (level-name in server.properties) leads into the backups folder; a backup never holds the "
                   "backups.");
      if (fd && !lies_below(fd.get(), top)) {
        out.left_out.push_back(name);
        continue;
      }
    }
    if (fd) out.folders.push_back({name, std::move(fd)});
  }
  return out;
}

// ---- listing and pruning

namespace {

struct Archive {
  std::string name;  // as the folder holds it
  BackupEntry entry;
  struct stat st;  // of the file judged to be this server's
};

// Newer first: by the time of the last change to the nanosecond, then (on file systems with
// coarser times) by the name's second and number, so that pruning never takes the archive just
// made for an older one of the same second.
bool newer(const Archive& a, const Archive& b) {
  if (a.st.st_mtim.tv_sec != b.st.st_mtim.tv_sec) return a.st.st_mtim.tv_sec > b.st.st_mtim.tv_sec;
  if (a.st.st_mtim.tv_nsec != b.st.st_mtim.tv_nsec) return a.st.st_mtim.tv_nsec > b.st.st_mtim.tv_nsec;
  auto key = [](const std::string& name) {
    // "{kind}-{unix}[-{n}].zip", as is_own_archive_name checked: the numbers after the kind.
    const std::string middle = name.substr(name.find('-') + 1, name.size() - name.find('-') - 5);
    const size_t dash = middle.find('-');
    const std::string unix = middle.substr(0, dash), n = dash == std::string::npos ? "1" : middle.substr(dash + 1);
    return std::make_pair(std::make_pair(unix.size(), unix), std::make_pair(n.size(), n));
  };
  return key(a.name) > key(b.name);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::optional<struct stat> folder_identity(const fs::path& folder) {
  auto fd = open_folder(folder);
  struct stat st {};
  if (!fd || ::fstat(fd->get(), &st) != 0) return std::nullopt;
  return st;
}

// Whether another known server puts archives in the folder `dir` (its backups, snapshots or
// secondary folder is that folder, however each is reached): then an archive there without a mark
// may be that server's as well as this one's.
bool shared_with_another_server(App& app, const std::string& folder, const struct stat& dir) {
  const auto known = get_known_servers(app);
  if (!known) return true;  // can't tell: no unmarked archive is taken for this server's
  const auto self = folder_identity(folder);
  for (const std::string& other : *known) {
    const auto there = folder_identity(other);
    if (!there || (self && same_file(*self, *there))) continue;
    std::vector<fs::path> folders = {backups_folder(other), snapshots_folder(other)};
    if (auto secondary = load_server_config(other).secondary_backup_dir) folders.emplace_back(*secondary);
    for (const fs::path& f : folders)
      if (auto st = folder_identity(f); st && same_file(*st, dir)) return true;
  }
  return false;
}

// This server's archives of kind `kind` in the folder `dir` (its archive folder, opened), newest
// first: regular files with the names the program gives ("{kind}-{unix}.zip", looked at without
// following links) that ArchiveOwnership judges this server's. Each mark is read from the file
// opened by that name (once per version of the file: archive_comment); a file that holds no
// readable end record is no archive of ours.
std::vector<Archive> own_archives_in(App& app, const std::string& folder, int dir, std::string_view kind) {
  std::vector<Archive> out;
  ArchiveOwnership owner(app, folder, dir);
  for (std::string& name : folder_names(dir)) {
    if (!is_own_archive_name(name, kind)) continue;
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::optional<std::string> comment = archive_comment(fd.get(), st);
    if (!comment || !owner.ours(*comment)) continue;
    BackupEntry entry{decode_utf8_lenient(name), uint64_t(st.st_size),
                      st.st_mtim.tv_sec < 0 ? 0 : uint64_t(st.st_mtim.tv_sec)};
    out.push_back({std::move(name), std::move(entry), st});
  }
  std::stable_sort(out.begin(), out.end(), newer);
  return out;
}

}  // namespace

ArchiveOwnership::ArchiveOwnership(App& app, std::string folder, int dir)
    : app_(app), folder_(std::move(folder)), dir_(dir), id_(find_server_id(app, folder_)) {}

bool ArchiveOwnership::shared() {
  if (!shared_) {
    struct stat here {};
    shared_ = ::fstat(dir_, &here) != 0 || shared_with_another_server(app_, folder_, here);
  }
  return *shared_;
}

bool ArchiveOwnership::ours(const std::string& comment) {
  if (comment.empty()) return !shared();
  const std::optional<std::string> marked = marked_id(comment);
  if (!marked) return false;
  if (id_ && *marked == *id_) return true;
  if (shared()) return false;
  if (!others_) others_ = other_server_ids(app_, folder_);
  return !others_->count(*marked);
}

std::vector<BackupEntry> list_archives(App& app, const std::string& folder, const fs::path& archive_folder,
                                       std::string_view kind) {
  std::vector<BackupEntry> out;
  if (auto dir = open_folder(archive_folder))
    for (Archive& a : own_archives_in(app, folder, dir->get(), kind)) out.push_back(std::move(a.entry));
  return out;
}

namespace {
std::atomic<PruneJudgedHook> prune_judged_hook{nullptr};
}  // namespace

void set_prune_judged_hook_for_tests(PruneJudgedHook hook) { prune_judged_hook.store(hook, std::memory_order_relaxed); }

void prune_archives(App& app, const std::string& folder, const fs::path& archive_folder, std::string_view kind,
                    size_t keep) {
  auto dir = open_folder(archive_folder);
  if (!dir) return;
  const auto archives = own_archives_in(app, folder, dir->get(), kind);
  if (PruneJudgedHook hook = prune_judged_hook.load(std::memory_order_relaxed)) hook(dir->get());
  // By name in the folder listed, and only while the name still holds the file judged this
  // server's: a name swapped for a link or another file since goes no further than that name.
  for (size_t i = keep; i < archives.size(); ++i) {
    struct stat st {};
    if (::fstatat(dir->get(), archives[i].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(st, archives[i].st))
      continue;
    ::unlinkat(dir->get(), archives[i].name.c_str(), 0);
  }
}

void prune_backups(App& app, const std::string& folder, size_t keep) {
  prune_archives(app, folder, backups_folder(folder), "backup", keep);
}
void prune_snapshots(App& app, const std::string& folder) {
  prune_archives(app, folder, snapshots_folder(folder), "snapshot", kSnapshotsKept);
}

std::vector<BackupEntry> list_backups(App& app, const std::string& folder) {
  return list_archives(app, folder, backups_folder(folder), "backup");
}
std::vector<BackupEntry> list_snapshots(App& app, const std::string& folder) {
  return list_archives(app, folder, snapshots_folder(folder), "snapshot");
}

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

bool name_taken(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the name `name` of the folder `dir` holds the file `made` itself (never a link).
bool holds(int dir, const std::string& name, const struct stat& made) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, made);
}

// Removes the archive in progress `name` of the folder `dir` only while the name holds the file
// this backup made: a folder shared by several servers holds their archives in progress too.
void remove_own_partial(int dir, const std::string& name, const struct stat& made) {
  if (holds(dir, name, made)) ::unlinkat(dir, name.c_str(), 0);
}

std::atomic<PartialArchiveHook> partial_archive_hook{nullptr};
std::atomic<BackupStepHook> backup_step_hook{nullptr};

void backup_step(const char* name) {
  if (BackupStepHook hook = backup_step_hook.load(std::memory_order_relaxed)) hook(name);
}

// A name for an archive in progress that no other backup takes, whichever server or second it is
// of: "{stem}-{16 hex digits}.zip.partial". Empty when the system has no random bytes to give.
std::string partial_archive_name(const std::string& stem) {
  std::array<uint8_t, 8> tag{};
  if (RAND_bytes(tag.data(), int(tag.size())) != 1) return {};
  return stem + "-" + hex_encode(tag) + ".zip.partial";
}

// ---- archives being written
//
// A partial archive left by a program stopped while writing it may be as large as the world. The
// program keeps, in its own data folder, a record of each partial archive it is writing (the
// archive folder and its device and inode, the name, and the file's device and inode); at its next
// start it removes what such a record names, only while the name still holds that very file, and
// the record with it.
//
// The record is kept before the name exists, so that no stop leaves a partial archive that no
// record names. Where the file system has unnamed files the archive is made first without a name
// and recorded with its device and inode before it is linked at its name. Elsewhere the name and
// the file come in one step (O_CREAT | O_EXCL), so the record is kept first by the name alone and
// then again with the identity of the file made: a stop between the two leaves a record of a name
// alone. Such a record lets go only what shows it is the file that step made, as the step left it:
//   - its name carries a random part (16 hex digits) drawn for it, written first into the record in
//     the program's own data folder, so no other writer chose it before the record was kept;
//   - it was made no earlier than the record (by its birth time, else its change time, against the
//     record's last change): a file older than the record is not one the step made;
//   - it is still what the step leaves: a regular file of one name (never a link), empty (no byte is
//     written before the identity is recorded), in the archive folder recorded (device and inode).
// A file someone put at that name since (a process that read the folder's listing) fails one of
// these as soon as it holds anything; an empty file of one name is all such a mistake could cost.
// A clock set back between the record and the file keeps the file, with a log line: never the
// other way round.

// The record of one partial archive, for as long as it is written; gone with this object.
class PartialRecord {
 public:
  // Records the archive in progress `name` of the folder `archive_folder`, open at `dir`: with the
  // identity of the file, `made`, when it exists already (without a name), else by its name alone,
  // before it is made (identify adds the identity once it is).
  PartialRecord(App& app, const fs::path& archive_folder, int dir, const std::string& name, const struct stat* made) {
    if (app.data_dir().empty()) return;
    std::array<uint8_t, 8> tag{};
    if (RAND_bytes(tag.data(), int(tag.size())) != 1) return;
    std::error_code ec;
    const fs::path folder = fs::absolute(archive_folder, ec);
    struct stat ds {};
    if (ec || ::fstat(dir, &ds) != 0) return;
    file_ = partial_records(app) / ("partial-" + hex_encode(tag) + ".json");
    {
      std::lock_guard lock(partials_mu);
      partials_writing.insert(file_.filename().string());
    }
    record_ = json::Value::object();
    record_["folder"] = folder.string();
    record_["folder_dev"] = uint64_t(ds.st_dev);
    record_["folder_ino"] = uint64_t(ds.st_ino);
    record_["name"] = name;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) {
      log_line("backup: no record kept of " + (folder / name).string() +
               " while it is written: " + os_error_text(ec.value()));
      return;
    }
    if (made) identify(*made);
    else save();
  }
  // Adds the identity of the file made, `made`, to the record.
  void identify(const struct stat& made) {
    if (file_.empty()) return;
    record_["dev"] = uint64_t(made.st_dev);
    record_["ino"] = uint64_t(made.st_ino);
    save();
  }
  ~PartialRecord() {
    if (file_.empty()) return;
    ::unlink(file_.c_str());
    std::lock_guard lock(partials_mu);
    partials_writing.erase(file_.filename().string());
  }
  PartialRecord(const PartialRecord&) = delete;
  PartialRecord& operator=(const PartialRecord&) = delete;

 private:
  void save() {
    Status s = write_file_atomically(file_, record_.dump(), FileMode::Private);
    // Without its record the archive is still made; only a stop while writing it would leave it.
    if (!s)
      log_line("backup: no record kept of " +
               (fs::path(record_["folder"].get<std::string>()) / record_["name"].get<std::string>()).string() +
               " while it is written: " + s.error());
  }

  fs::path file_;
  json::Value record_;
};

// Hands the sources' files to the archive, each opened below its folder's descriptor as the walk
// meets it and taken only when what was opened is a regular file. Links are passed over: one that
// stays in the world names a file the archive holds anyway, one that leaves it holds nothing of it.
Status add_source_files(const BackupSources& sources, const ZipAdd& add) {
  for (const BackupSource& source : sources.folders) {
    Status walked = walk_beneath(source.folder.get(), WalkErrors::Stop, [&](const BeneathEntry& e) -> Status {
      // O_NONBLOCK: a file swapped for a pipe since it was listed must not hold the backup up.
      UniqueFd fd(::openat(e.dir, e.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (!fd) {
        // Gone since it was listed, or swapped for a link or a socket: nothing of the world to take.
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return ok();
        return err(os_error_text(errno));
      }
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
      if (!S_ISREG(st.st_mode)) return ok();
      return add(ZipFile{std::move(fd), source.prefix + "/" + decode_utf8_lenient(e.relative), uint64_t(st.st_size)});
    });
    if (!walked) return walked;
  }
  return ok();
}

// The steps on disk, with the server's archive guard held by the caller.
// The folders an archive's folder needed, made for it: each with its identity, so that a backup
// that comes to nothing (a full disk) takes away again only what it made, deepest first, each
// while it is the folder made and empty. Kept once the archive has its name.
class FoldersMade {
 public:
  FoldersMade() = default;
  FoldersMade(const FoldersMade&) = delete;
  FoldersMade& operator=(const FoldersMade&) = delete;
  ~FoldersMade() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      struct stat st {};
      if (::lstat(it->path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == it->dev && st.st_ino == it->ino)
        (void)::rmdir(it->path.c_str());
    }
  }
  // Makes `path` and the folders on its way that are missing, as create_directories does.
  void make(const fs::path& path, std::error_code& ec) {
    std::vector<fs::path> missing;
    struct stat st {};
    for (fs::path p = path; !p.empty() && ::lstat(p.c_str(), &st) != 0 && errno == ENOENT; p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    fs::create_directories(path, ec);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      if (::lstat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) made_.push_back({*it, st.st_dev, st.st_ino});
  }
  void keep() { made_.clear(); }

 private:
  struct Made {
    fs::path path;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Made> made_;
};

struct Written {
  Result<std::string> name = err("");
  std::shared_ptr<UniqueFd> archive;  // the archive written, held open while it is copied and uploaded
  fs::path path;                      // ... and the path that reaches it through that descriptor
  std::optional<std::string> copy_warning;
  std::optional<std::string> left_out_warning;
};

Written write_archive(App& app, const std::string& folder, const fs::path& archive_folder, const std::string& kind) {
  Written w;
  auto opened_sources = open_backup_sources(folder);
  if (!opened_sources) {
    w.name = std::move(opened_sources).take_error();
    return w;
  }
  const BackupSources& sources = *opened_sources;
  if (sources.folders.empty()) {
    w.name = sources.left_out.empty()
                 ? err(std::string(kNoWorldMessage))
                 : err("Nothing was backed up: the world folders are links to folders outside the server folder (" +
                       joined(sources.left_out) + ").");
    return w;
  }
  if (!sources.left_out.empty())
    w.left_out_warning =
        "Left out of the backup, as links to folders outside the server folder: " + joined(sources.left_out) + ".";
  std::error_code ec;
  FoldersMade folders;
  folders.make(archive_folder, ec);
  if (ec) {
    w.name = err(os_error_text(ec.value()));
    return w;
  }
  // Every name below is taken in this one folder, never through a link in it.
  auto opened = open_folder(archive_folder);
  if (!opened) {
    w.name = std::move(opened).take_error();
    return w;
  }
  const int at = opened->get();

  // A name of its own: two archives of the same second never share a file, and the archive in
  // progress has a name with a random part that no other backup (this server's or another's in a
  // shared folder) takes. What holds a name already is never removed: it is someone else's.
  const std::string stem = kind + "-" + std::to_string(unix_now());
  int n = 1;
  while (name_taken(at, numbered(stem, n))) ++n;
  std::string partial;
  // Recorded before it takes its name (see "archives being written" above): a stop at any moment
  // leaves no partial archive that no record names. Made unnamed first where the file system allows
  // it, and recorded with its identity; else recorded by its name alone, made, then recorded again
  // with the identity of what was made.
  UniqueFd out(open_unnamed_file(at, 0666));
  struct stat made {};
  std::optional<PartialRecord> writing;
  int e = EEXIST;
  if (out) {
    if (::fstat(out.get(), &made) != 0) {
      w.name = err(os_error_text(errno));
      return w;
    }
    for (int tries = 0; tries < 10 && e == EEXIST; ++tries) {
      partial = partial_archive_name(stem);
      if (partial.empty()) break;
      writing.emplace(app, archive_folder, at, partial, &made);
      e = link_unnamed_file(out.get(), at, partial.c_str());
    }
    if (!e) backup_step("partial made");
  } else {
    for (int tries = 0; tries < 10 && e == EEXIST; ++tries) {
      partial = partial_archive_name(stem);
      if (partial.empty()) break;
      writing.emplace(app, archive_folder, at, partial, nullptr);
      out.reset(create_new_file_at(at, partial.c_str(), 0666));
      e = out ? (::fstat(out.get(), &made) == 0 ? 0 : errno) : errno;
    }
    if (!e) {
      backup_step("partial made");
      writing->identify(made);
    }
  }
  if (partial.empty()) {
    w.name = err("OS RNG unavailable");
    return w;
  }
  if (e) {
    if (out && made.st_ino) remove_own_partial(at, partial, made);
    writing.reset();
    w.name = err(os_error_text(e));
    return w;
  }
  if (PartialArchiveHook hook = partial_archive_hook.load(std::memory_order_relaxed)) hook(at, partial);
  // The second copy is owed from before the archive takes its name, so that a kill between the two
  // leaves it to the next start (backup/second_copy.h).
  const std::optional<std::string> second = get_secondary_backup_dir(folder);
  std::optional<SecondCopyDue> copy_due;
  if (second) copy_due.emplace(app, folder, archive_folder, at, made);
  // Marked with the server's id, so that a backups folder shared with other servers (or holding the
  // user's own files) never has this server list or prune what is not its own. Without an id (one
  // that can't be saved) the archive goes unmarked, as archives of earlier versions are.
  ZipWriteOptions options;
  if (auto id = get_server_id(app, folder); id && !id->empty()) options.comment = archive_mark(*id);
  else if (!id) log_line("backup: " + folder + ": the archive is left unmarked: " + id.error());
  Status s = write_zip_archive(
      out.get(), [&](const ZipAdd& add) { return add_source_files(sources, add); }, options);
  if (s && ::close(out.release()) != 0) s = err(os_error_text(errno));
  if (!s) {
    remove_own_partial(at, partial, made);
    w.name = std::move(s).take_error();
    return w;
  }
  for (;; ++n) {
    const std::string target = numbered(stem, n);
    if (rename_no_replace(at, partial.c_str(), at, target.c_str()) == 0) {
      // What was renamed is the archive written, unless another process put something else at the
      // temporary name meanwhile: that is never listed as a backup. The archive stays open, and the
      // copy and the upload read it through that descriptor: a name swapped for a link after this
      // check leads them nowhere else.
      UniqueFd written(::openat(at, target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat now {};
      if (!written || ::fstat(written.get(), &now) != 0 || now.st_dev != made.st_dev || now.st_ino != made.st_ino) {
        // Not this backup's file: it goes back to the name it had, and nothing of it is removed.
        (void)rename_no_replace(at, target.c_str(), at, partial.c_str());
        w.name = err("The backup was replaced by another file while it was written.");
        return w;
      }
      w.name = target;
      w.archive = std::make_shared<UniqueFd>(std::move(written));
      w.path = path_of_open_file(w.archive->get());
      break;
    }
    if (errno != EEXIST) {
      const int failed = errno;
      remove_own_partial(at, partial, made);
      w.name = err(os_error_text(failed));
      return w;
    }
  }
  ::fsync(at);
  folders.keep();
  backup_step("archive named");

  // The secondary copy, never over a file that is there already (another server's archive of the
  // same second, say). Its record goes once it is made, or its failure is told.
  if (second) {
    const Status copied = copy_to_secondary(w.path, *w.name, *second);
    if (!copied)
      w.copy_warning = "Backup saved locally, but couldn't copy to the secondary location: " + copied.error();
  }
  return w;
}

}  // namespace

void set_partial_archive_hook_for_tests(PartialArchiveHook hook) {
  partial_archive_hook.store(hook, std::memory_order_relaxed);
}

void set_backup_step_hook_for_tests(BackupStepHook hook) { backup_step_hook.store(hook, std::memory_order_relaxed); }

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
  auto work = [&app, folder, archive_folder, kind] { return write_archive(app, folder, archive_folder, kind); };
  Written w = co_await app.runtime().run_blocking(std::move(work));
  // The system's bare text (a full disk, say) is told with what could not be done.
  if (!w.name)
    w.name = err(naming_what_failed(
        (kind == "snapshot" ? "Couldn't take a snapshot of " : "Couldn't back up ") + server_display_name(folder),
        w.name.error()));
  co_return w;
}

void prune_to_setting(App& app, const std::string& folder) {
  // A limit of 0 (only by editing the file) means no limit, as the settings command stores it.
  const auto max = load_server_config(folder).max_backups;
  if (max && *max > 0) prune_backups(app, folder, *max);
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
  BackupResult result{*w.name, w.copy_warning, std::nullopt, w.left_out_warning};
  Status uploaded = co_await upload_backup_to_cloud(app, folder, w.path, *w.name);
  if (!uploaded) result.cloud_upload_warning = "Backup saved locally, but the cloud upload failed: " + uploaded.error();
  co_return result;
}

Task<Result<BackupResult>> perform_backup(App& app, std::string folder) {
  auto r = co_await create_backup_archive(app, folder, backups_folder(folder), "backup");
  if (r) prune_to_setting(app, folder);
  co_return r;
}

Task<Result<std::string>> perform_scheduled_backup(App& app, std::string folder) {
  Written w = co_await make_archive(app, folder, backups_folder(folder), "backup");
  if (!w.name) co_return std::move(w.name).take_error();
  if (w.left_out_warning) log_line("backup_loop: " + folder + ": " + *w.left_out_warning);
  prune_to_setting(app, folder);
  if (load_server_config(folder).cloud_backup_enabled) {
    auto& uploads = app.part<BackgroundUploads>();
    ++uploads.running;
    app.runtime().spawn([&app, &uploads, folder, archive = w.archive, path = w.path, name = *w.name]() -> Task<void> {
      Status s = co_await upload_backup_to_cloud(app, folder, path, name);
      if (!s)
        log_line("backup_loop: the cloud upload of " + (backups_folder(folder) / name).string() +
                 " failed: " + s.error());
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
  if (r) prune_snapshots(app, folder);
  co_return r;
}

}  // namespace kw
