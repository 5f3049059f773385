#include "backup/restore.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "backup/backup.h"
#include "lib/app.h"
#include "lib/beneath.h"
#include "lib/failure_words.h"
#include "lib/files.h"
#include "lib/hex.h"
#include "lib/log.h"
#include "lib/safe_path.h"
#include "lib/server_root.h"
#include "lib/zip_reader.h"
#include "records/json.h"
#include "settings/running_check.h"
#include "settings/server_config.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

std::function<void(const std::string&)>& step_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}
void step(const std::string& name) {
  if (const auto& hook = step_hook()) hook(name);
}

// The archive `filename` of an archive folder: a plain name only.
Result<fs::path> archive_in(const fs::path& archive_folder, const std::string& filename) {
  if (!is_plain_name(filename)) return unsafe_path_error(filename);
  return archive_folder / filename;
}

// ---- the record of a restore
//
// A restore works in the server folder, where other processes write too, so the names of its
// working folders prove nothing: anyone can make a folder of that name. Before it moves anything a
// restore writes a record in the program's own data folder: the server folder, the names it gave its
// two working folders (with a random part), and the device and inode of those folders, of each world
// it sets aside and of each copy of the archive's it puts in a world's place. The tidying of a
// restore that ended half-way acts only on what matches the record, and the record goes once the
// restore or its tidying is done.
//
// The record comes first, before the working folders are made, so that no stop leaves them with no
// record naming them; it names them by their names alone until they are made, and then again with
// their devices and inodes. A stop between the two leaves a record of names alone, and nothing was
// moved yet: a working folder then goes only when it shows it is the one the restore made, as the
// restore left it:
//   - its name carries the record's random part (16 hex digits), written first into the record in
//     the program's own data folder, so no other writer chose it before the record was kept;
//   - it was made no earlier than the record (made_no_earlier_than, against the record's last
//     change): a folder older than the record is not one the restore made;
//   - it is a folder itself (never a link) and empty: nothing was put in it before its identity was
//     recorded, and the removal (rmdir) takes an empty folder only, whatever stands at the name
//     when it comes.
// A folder someone put at that name since (a process that read the server folder's listing) stays
// as soon as it holds anything; an empty folder is all such a mistake could cost. A clock set back
// between the record and the folder keeps the folder, with a log line: never the other way round.
//
// A server folder may be reached by several names (a link, a bind mount): a record is the folder's,
// known by the device and inode it was made in, whichever name the restore and the tidy were given.

struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};
KW_RECORD(FileId, "FileId", KW_REQUIRED(dev), KW_REQUIRED(ino));

struct RestoreWorld {
  std::string name;              // below the server folder, as it was when the restore began
  std::optional<FileId> world;   // what stood at the name (a folder, or a link): set aside by the swap
  std::optional<FileId> staged;  // the archive's copy, put at the name by the swap
};
KW_RECORD(RestoreWorld, "RestoreWorld", KW_REQUIRED(name), KW_OPTIONAL_DEFAULT_NONE(world),
          KW_OPTIONAL_DEFAULT_NONE(staged));

struct RestoreRecord {
  std::string folder;                // the server folder's key (server_folder_key)
  FileId root;                       // ... and the folder that was open as it
  std::string staging;               // the folder in the server folder the archive is unpacked into
  std::optional<FileId> staging_id;  // none until it is made
  std::string previous;              // the folder in the server folder the worlds are set aside in, as "0", "1"...
  std::optional<FileId> previous_id;
  std::vector<RestoreWorld> worlds;
  bool swapped = false;                // every world is swapped: what is left is to remove the two working folders
  std::optional<std::string> archive;  // the archive's file name, for telling of a restore rolled back
};
KW_RECORD(RestoreRecord, "RestoreRecord", KW_REQUIRED(folder), KW_REQUIRED(root), KW_REQUIRED(staging),
          KW_OPTIONAL_DEFAULT_NONE(staging_id), KW_REQUIRED(previous), KW_OPTIONAL_DEFAULT_NONE(previous_id),
          KW_REQUIRED(worlds),
          KW_DEFAULT(swapped, false), KW_OPTIONAL_DEFAULT_NONE(archive));

// The restores rolled back by a tidy and not yet told to the page.
struct RolledBackRestores {
  std::mutex mu;
  std::vector<RolledBackRestore> untold;
};

constexpr std::string_view kStagingPrefix = ".kettleway-backup-restore-";
constexpr std::string_view kPreviousPrefix = ".kettleway-backup-previous-";
// What the names of the working folders start with: a folder so named that no record names is left
// alone, with a log line.
constexpr std::string_view kWorkPrefix = ".kettleway-backup-";
constexpr std::string_view kRecordPrefix = "restore-";

fs::path records_folder(const App& app) { return app.data_dir() / "restores"; }

Status save_record(int records, const std::string& name, const RestoreRecord& r) {
  return write_file_atomically_at(records, name, json::to_indented(r), FileMode::Private);
}

void note(const ServerRoot& root, const std::string& text) {
  log_line("restore: " + root.path().string() + ": " + text);
}

FileId id_of(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

// What the name `name` of the folder `dir` is itself (a link as the link); none when nothing is
// there, or `dir` is -1.
std::optional<FileId> id_at(int dir, const std::string& name) {
  struct stat st {};
  if (dir < 0 || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return id_of(st);
}

Result<std::string> random_tag() {
  std::array<uint8_t, 8> bytes{};
  if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) return err("OS RNG unavailable");
  return hex_encode(bytes);
}

// The folder part of a world's name ("" when the world is directly in the server folder) and its
// last name.
std::pair<std::string, std::string> split_world(const std::string& name) {
  const std::vector<std::string> parts = path_components(name);
  std::string head;
  for (size_t i = 0; i + 1 < parts.size(); ++i) head += (head.empty() ? "" : "/") + parts[i];
  return {head, parts.empty() ? std::string() : parts.back()};
}

// A new working folder `name` of the server folder, made and opened: its descriptor and identity.
Result<std::pair<UniqueFd, FileId>> make_work_folder(const ServerRoot& root, const std::string& name) {
  if (::mkdirat(root.fd(), name.c_str(), 0700) != 0) return err(os_error_text(errno));
  UniqueFd fd = root.open_folder_at(name);
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
  return std::make_pair(std::move(fd), id_of(st));
}

// The working folder `name` of the server folder opened, when it is the folder `id` the restore
// made; else nothing (and a log line when something else stands at that name).
UniqueFd open_work_folder(const ServerRoot& root, const std::string& name, const FileId& id) {
  UniqueFd fd = root.open_folder_at(name);
  struct stat st {};
  if (fd && ::fstat(fd.get(), &st) == 0 && id_of(st) == id) return fd;
  if (fd || errno != ENOENT) note(root, name + " is not the folder this program made there; left where it is");
  return UniqueFd();
}

// Removes the working folder `name` when it is still the folder `id` the restore made: with all it
// holds (`whole`), or only when empty. False when it is the restore's and stays (to be tried again);
// a folder that is not the restore's, or that holds what the restore did not put there, is left
// where it is with a log line. Judged on the folder opened, never on its name: what it holds goes
// through that descriptor, and the name then goes only as an empty folder, so a folder put at the
// name meanwhile is never emptied.
bool remove_work_folder(const ServerRoot& root, const std::string& name, const FileId& id, bool whole) {
  UniqueFd fd = root.open_folder_at(name);
  struct stat st {};
  if (!fd) {
    const int e = errno;
    if (e == ENOENT) return true;
    if (e == ELOOP || e == ENOTDIR) {
      note(root, name + " is not the folder this program made there; left where it is");
      return true;
    }
    note(root, name + " could not be removed: " + os_error_text(e));
    return false;
  }
  if (::fstat(fd.get(), &st) != 0 || !(id_of(st) == id)) {
    note(root, name + " is not the folder this program made there; left where it is");
    return true;
  }
  step("removing " + name);
  if (whole) {
    int error = 0;
    const std::vector<std::string> entries = folder_names(fd.get(), &error);
    for (const std::string& entry : entries) {
      if (error) break;
      if (const int e = remove_tree_at(fd.get(), entry); e && e != ENOENT) error = e;
    }
    if (error) {
      note(root, name + " could not be removed: " + os_error_text(error));
      return false;
    }
  }
  fd.reset();
  const int e = ::unlinkat(root.fd(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
  if (e == 0 || e == ENOENT) return true;
  if (e == ENOTEMPTY || e == EEXIST) {
    note(root, name + " holds what this program did not put there; left where it is");
    return true;
  }
  note(root, name + " could not be removed: " + os_error_text(e));
  return false;
}

// Removes the working folder `name` that a record of its name alone names (see "the record of a
// restore" above): only a folder itself, made no earlier than the record (`since`), and empty. False
// when it is the restore's and stays (to be tried again); anything else is left where it is with a
// log line. Whether a folder was the restore's and went goes to `found`.
bool remove_unrecorded_work_folder(const ServerRoot& root, const std::string& name, const struct timespec& since,
                                   bool& found) {
  struct stat st {};
  if (::fstatat(root.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (!S_ISDIR(st.st_mode) || !made_no_earlier_than(root.fd(), name, since)) {
    note(root, name + " is not the folder this program made there; left where it is");
    return true;
  }
  if (::unlinkat(root.fd(), name.c_str(), AT_REMOVEDIR) == 0) {
    found = true;
    return true;
  }
  const int e = errno;
  if (e == ENOENT) return true;
  if (e == ENOTEMPTY || e == EEXIST) {
    note(root, name + " holds what this program did not put there; left where it is");
    return true;
  }
  note(root, name + " could not be removed: " + os_error_text(e));
  return false;
}

// Undoes a swap that did not finish, world by world, the last first: an archive's copy found at a
// world's name goes into the staging folder (which goes whole), then the world set aside goes back
// to its name. Only what carries the device and inode of the record is moved, through the working
// folders' descriptors (`staging`, `previous`; -1 when not the restore's) and those of the folders
// that hold the worlds (`holders`, -1 when not reached); anything else is left where it is. True
// when every world set aside is back.
bool undo_swap(const ServerRoot& root, const RestoreRecord& r, int staging, int previous,
               const std::vector<int>& holders) {
  bool all_back = true;
  for (size_t t = r.worlds.size(); t-- > 0;) {
    const RestoreWorld& w = r.worlds[t];
    const std::string aside = std::to_string(t);
    const std::string last = split_world(w.name).second;
    const int holder = holders[t];
    std::optional<FileId> at_name = id_at(holder, last);
    if (at_name && w.staged && *at_name == *w.staged) {
      const std::string placed = "placed-" + aside;
      if (staging >= 0 && rename_no_replace(holder, last.c_str(), staging, placed.c_str()) == 0) at_name.reset();
      else
        note(root, "the archive's copy of " + w.name + " could not be taken away: " +
                       (staging >= 0 ? os_error_text(errno) : "the staging folder is gone"));
    }
    const std::optional<FileId> set_aside = id_at(previous, aside);
    if (!set_aside || !w.world || !(*set_aside == *w.world)) continue;  // nothing of this world is aside
    std::string why;
    if (holder < 0) why = "the folder that holds it can't be reached without a link";
    else if (at_name) why = "something else stands at its name";
    else if (rename_no_replace(previous, aside.c_str(), holder, last.c_str()) != 0) why = os_error_text(errno);
    if (why.empty()) continue;
    note(root, "the world folder " + w.name + " could not be put back (" + why + "); it stays in " + r.previous + "/" +
                   aside);
    all_back = false;
  }
  return all_back;
}

// Why the record `file` names what no restore makes, or none. A restore names its two working
// folders by the record's random part, each one name in the server folder with its prefix, and its
// worlds by relative names that stay below the server folder; a record naming anything else (a
// folder outside, "../victim") was not written by a restore, and nothing is done for it.
std::optional<std::string> record_problem(const std::string& file, const RestoreRecord& r) {
  const std::string_view tag = std::string_view(file).substr(
      kRecordPrefix.size(), file.size() - std::min(file.size(), kRecordPrefix.size() + 5));
  const bool random_part =
      file.size() > kRecordPrefix.size() + 5 && tag.size() == 16 &&
      std::all_of(tag.begin(), tag.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!random_part) return "a name that is not a restore's";
  if (r.staging != std::string(kStagingPrefix) + std::string(tag))
    return "the working folder \"" + r.staging + "\", which is not the one its restore made";
  if (r.previous != std::string(kPreviousPrefix) + std::string(tag))
    return "the working folder \"" + r.previous + "\", which is not the one its restore made";
  for (const RestoreWorld& w : r.worlds) {
    const std::vector<std::string> parts = path_components(w.name);
    if (!is_safe_relative_text(w.name) || parts.empty() ||
        std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p == "." || p == ".."; }))
      return "the world folder \"" + w.name + "\", which does not lie below the server folder";
  }
  return std::nullopt;
}

// Tidies after the restore of the record `file`, when it is a restore of this server folder. The
// names of its working folders go to `recorded`; the archive of a restore undone (one stopped before
// its swap was done) to `rolled_back` ("" when the record is of a version that kept no name).
void recover_recorded(const ServerRoot& root, const std::string& key, int records, const std::string& file,
                      std::set<std::string>& recorded, std::vector<std::string>& rolled_back) {
  UniqueFd in(::openat(records, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  ReadOutcome text = in ? read_whole_fd(in.get()) : ReadOutcome{std::nullopt, errno};
  auto r = text.text ? json::from_text<RestoreRecord>(*text.text) : Result<RestoreRecord>(err(text.error_text()));
  if (!r) {
    log_line("restore: the record " + file + " can't be read (" + r.error() + "); nothing is done for it");
    return;
  }
  // The folder's, by the device and inode it was made in, whatever name it was reached by.
  const bool this_folder = r->root == id_of(root.identity());
  if (!this_folder && r->folder != key) return;  // another server's
  if (auto problem = record_problem(file, *r)) {
    note(root, "the record " + file + " names " + *problem + "; nothing is done for it");
    return;
  }
  recorded.insert(r->staging);
  recorded.insert(r->previous);
  if (!this_folder) {
    // The folder the restore worked in is no longer at this path: nothing of it is here.
    note(root, "the record " + file + " is of another folder that was at this path; dropped, nothing is moved");
    ::unlinkat(records, file.c_str(), 0);
    return;
  }
  // Told to the user when the restore was of this folder under this name, or something it made was
  // found here: a record found by the folder's device and inode alone, of which nothing is here,
  // may be of a folder long gone whose inode this one took.
  auto tell_rolled_back = [&](bool found) {
    if (r->folder == key || found) rolled_back.push_back(r->archive.value_or(""));
  };
  if (!r->staging_id || !r->previous_id) {
    // Stopped as its working folders were made, before they were recorded: nothing was moved yet.
    struct stat made {};
    if (::fstat(in.get(), &made) != 0) return;
    bool found = false, done = true;
    for (const auto& [name, id] : {std::pair{r->staging, r->staging_id}, std::pair{r->previous, r->previous_id}}) {
      if (id) {
        found = found || id_at(root.fd(), name) == id;
        done = remove_work_folder(root, name, *id, false) && done;
      } else {
        done = remove_unrecorded_work_folder(root, name, made.st_mtim, found) && done;
      }
    }
    tell_rolled_back(found);
    if (done) ::unlinkat(records, file.c_str(), 0);
    return;
  }
  UniqueFd staging = open_work_folder(root, r->staging, *r->staging_id);
  UniqueFd previous = open_work_folder(root, r->previous, *r->previous_id);
  if (!r->swapped) {
    std::vector<UniqueFd> held;
    std::vector<int> holders;
    std::set<std::string> noted;
    for (const RestoreWorld& w : r->worlds) {
      const std::string head = split_world(w.name).first;
      UniqueFd holder = root.open_folder_at(head);
      if (!holder && errno != ENOENT && noted.insert(head).second)
        note(root,
             "the way to " + w.name + " is not a plain folder (" + os_error_text(errno) + "); nothing there is moved");
      holders.push_back(holder.get());
      held.push_back(std::move(holder));
    }
    // What could not be put back stays, with the record, for the next tidy.
    const bool undone = undo_swap(root, *r, staging.get(), previous.get(), holders);
    tell_rolled_back(staging || previous);
    if (!undone) return;
  }
  const bool staging_done = remove_work_folder(root, r->staging, *r->staging_id, true);
  const bool previous_done = remove_work_folder(root, r->previous, *r->previous_id, r->swapped);
  if (staging_done && previous_done) ::unlinkat(records, file.c_str(), 0);
}

}  // namespace

void set_restore_step_hook(std::function<void(const std::string&)> hook) { step_hook() = std::move(hook); }

std::vector<RolledBackRestore> take_rolled_back_restores(App& app) {
  auto& told = app.part<RolledBackRestores>();
  std::lock_guard lock(told.mu);
  return std::exchange(told.untold, {});
}

void recover_interrupted_restore(App& app, const std::string& folder) {
  auto root = ServerRoot::open(folder);
  if (!root) return;
  std::set<std::string> recorded;
  std::vector<std::string> rolled_back;
  if (!app.data_dir().empty()) {
    if (auto records = open_folder(records_folder(app))) {
      const std::string key = server_folder_key(folder);
      for (const std::string& file : folder_names(records->get()))
        if (file.starts_with(kRecordPrefix) && file.ends_with(".json"))
          recover_recorded(*root, key, records->get(), file, recorded, rolled_back);
    }
  }
  // The user is told: the world is as it was before the restore, not the archive's. A restore that
  // could not be put back whole is tried again at the next tidy, and told again then.
  if (!rolled_back.empty()) {
    auto& told = app.part<RolledBackRestores>();
    {
      std::lock_guard lock(told.mu);
      for (std::string& archive : rolled_back) {
        RolledBackRestore r{folder, std::move(archive)};
        if (std::find(told.untold.begin(), told.untold.end(), r) == told.untold.end())
          told.untold.push_back(std::move(r));
      }
    }
    app.events().emit(kRestoreRolledBackEvent, nlohmann::json{{"folder", folder}});
  }
  for (const std::string& name : folder_names(root->fd()))
    if (name.starts_with(kWorkPrefix) && !recorded.count(name))
      note(*root, name +
                      " is named like a restore's working folder, but no record of this program's names it; left "
                      "where it is");
}

Status restore_archive(App& app, const std::string& folder, const fs::path& archive, const std::string& name) {
  auto guard = try_lock_archives(folder);
  if (!guard) return err(std::string(kArchiveBusyMessage));
  recover_interrupted_restore(app, folder);

  auto world_names = backup_folder_names(folder);
  if (!world_names) return std::move(world_names).take_error();
  std::vector<std::string> names = std::move(*world_names);
  // The archive is read an entry at a time: its list of entries is never held whole.
  auto reader = ZipScan::open(archive);
  if (!reader) return std::move(reader).take_error();

  // Only entries below the folders a backup of this server holds are restored.
  std::vector<std::vector<std::string>> tops;
  for (const auto& n : names) tops.push_back(path_components(n));
  auto world_of = [&](const ZipScan::Entry& e) -> std::optional<size_t> {
    if (!e.name || e.is_link) return std::nullopt;
    const auto& parts = e.name->parts;
    for (size_t t = 0; t < tops.size(); ++t) {
      const auto& top = tops[t];
      if (parts.size() < top.size() || (parts.size() == top.size() && !e.name->is_folder)) continue;
      if (std::equal(top.begin(), top.end(), parts.begin())) return t;
    }
    return std::nullopt;
  };
  std::vector<bool> in_archive(names.size(), false);
  if (Status s = reader->for_each([&](const ZipScan::Entry& e) {
        if (const auto t = world_of(e)) in_archive[*t] = true;
        return ok();
      });
      !s)
    return s;
  if (std::find(in_archive.begin(), in_archive.end(), true) == in_archive.end())
    return err("This archive holds no world folders of this server.");
  // Only the worlds the archive holds are replaced: one it lacks (an archive of the nether alone)
  // stays as it is. No entry belongs to a world left out, so the others' entries still find theirs.
  for (size_t t = names.size(); t-- > 0;)
    if (!in_archive[t]) {
      names.erase(names.begin() + t);
      tops.erase(tops.begin() + t);
    }
  in_archive.assign(names.size(), true);

  auto opened = ServerRoot::open(folder);
  if (!opened) return std::move(opened).take_error();
  const ServerRoot& root = *opened;

  // Each world's folder is reached once, here, below the server folder with no link on the way; the
  // swap and its rollback act on the descriptors found now, whatever is renamed meanwhile.
  struct Slot {
    std::string head, last;
    UniqueFd holder;         // the folder that holds the world
    UniqueFd staged_holder;  // ... and the one that holds the archive's copy in the staging folder
  };
  std::vector<Slot> slots(names.size());
  auto through_link = [&](size_t t) {
    return err("The world folder " + names[t] +
               " is reached through a link in the server folder; a restore never writes through a link.");
  };
  for (size_t t = 0; t < names.size(); ++t) {
    Slot& s = slots[t];
    std::tie(s.head, s.last) = split_world(names[t]);
    s.holder = root.open_folder_at(s.head);
    if (s.holder) continue;
    if (errno == ELOOP) return through_link(t);
    // A world the archive does not hold and that is not here has nothing to swap; one it holds has
    // the folders on its way made below.
    if (errno == ENOENT || (errno == ENOTDIR && !in_archive[t])) continue;
    return err(os_error_text(errno));
  }

  // The working folders and their record, before anything is moved.
  auto tag = random_tag();
  if (!tag) return std::move(tag).take_error();
  if (app.data_dir().empty())
    return err("Could not keep a record of the restore in the program's data folder: no data folder is set");
  std::error_code ec;
  fs::create_directories(records_folder(app), ec);
  auto records = open_folder(records_folder(app));
  if (!records) return err("Could not keep a record of the restore in the program's data folder: " + records.error());
  const std::string record_name = std::string(kRecordPrefix) + *tag + ".json";
  RestoreRecord r;
  r.archive = name.empty() ? archive.filename().string() : name;
  r.folder = server_folder_key(folder);
  r.root = id_of(root.identity());
  r.staging = std::string(kStagingPrefix) + *tag;
  r.previous = std::string(kPreviousPrefix) + *tag;
  for (const auto& n : names) r.worlds.push_back({n, std::nullopt, std::nullopt});
  // Recorded by their names before the working folders are made, and again with their identities
  // once they are (see "the record of a restore" above).
  if (Status s = save_record(records->get(), record_name, r); !s)
    return err("Could not keep a record of the restore in the program's data folder: " + s.error());
  auto drop_record = [&] { ::unlinkat(records->get(), record_name.c_str(), 0); };
  auto staging = make_work_folder(root, r.staging);
  if (!staging) {
    drop_record();
    return std::move(staging).take_error();
  }
  r.staging_id = staging->second;
  const int staged = staging->first.get();
  step("staging made");
  auto previous = make_work_folder(root, r.previous);
  if (!previous) {
    if (remove_work_folder(root, r.staging, *r.staging_id, true)) drop_record();
    return std::move(previous).take_error();
  }
  r.previous_id = previous->second;
  const int aside_in = previous->first.get();
  step("working folders made");
  // Gives up before the swap, or after a swap put back whole: nothing of the restore stays.
  auto abandon = [&](Status why) {
    const bool staging_done = remove_work_folder(root, r.staging, *r.staging_id, true);
    const bool previous_done = remove_work_folder(root, r.previous, *r.previous_id, false);
    if (staging_done && previous_done) drop_record();
    return why;
  };
  if (Status s = save_record(records->get(), record_name, r); !s)
    return abandon(err("Could not keep a record of the restore in the program's data folder: " + s.error()));

  // Unpack everything first: a damaged entry fails here, before the world is touched. All of it
  // below the staging folder's descriptor: no link planted on the way is ever followed.
  if (Status s = reader->extract([&](const ZipScan::Entry& e) { return world_of(e).has_value(); }, staged); !s)
    return abandon(std::move(s));
  step("unpacked");
  for (size_t t = 0; t < names.size(); ++t) {
    Slot& s = slots[t];
    if (s.holder) r.worlds[t].world = id_at(s.holder.get(), s.last);
    if (!in_archive[t]) continue;
    // Made when the archive holds only folder entries below it.
    const std::vector<std::string> parts = path_components(names[t]);
    auto staged_holder = make_folders_beneath(staged, parts, parts.size() - 1);
    if (!staged_holder) return abandon(std::move(staged_holder).take_error());
    s.staged_holder = std::move(*staged_holder);
    (void)::mkdirat(s.staged_holder.get(), s.last.c_str(), 0777);
    r.worlds[t].staged = id_at(s.staged_holder.get(), s.last);
    if (!r.worlds[t].staged) return abandon(err(os_error_text(errno)));
    if (!s.holder) {
      s.holder = root.make_folders(s.head);
      if (!s.holder) return abandon(errno == ELOOP ? through_link(t) : err(os_error_text(errno)));
    }
  }
  if (Status s = save_record(records->get(), record_name, r); !s)
    return abandon(err("Could not keep a record of the restore in the program's data folder: " + s.error()));

  Status swapped = ok();
  for (size_t t = 0; t < names.size() && swapped; ++t) {
    Slot& s = slots[t];
    if (!s.holder) continue;
    const std::string aside = std::to_string(t);
    if (r.worlds[t].world) {
      if (rename_no_replace(s.holder.get(), s.last.c_str(), aside_in, aside.c_str()) != 0) {
        swapped = err(os_error_text(errno));
        break;
      }
      // What went aside is what stood at the name then: recorded as such should it differ from what
      // was looked at.
      if (const auto moved = id_at(aside_in, aside); moved != r.worlds[t].world) {
        r.worlds[t].world = moved;
        swapped = save_record(records->get(), record_name, r);
        if (!swapped) break;
      }
      step("set aside " + aside);
    }
    if (in_archive[t]) {
      if (rename_no_replace(s.staged_holder.get(), s.last.c_str(), s.holder.get(), s.last.c_str()) != 0) {
        swapped = err(os_error_text(errno));
        break;
      }
      step("placed " + aside);
    }
  }
  std::vector<int> holders;
  for (const Slot& s : slots) holders.push_back(s.holder.get());
  if (swapped) {
    r.swapped = true;
    // Unrecorded, a finished swap would be taken for one to undo: without its record nothing is.
    if (Status s = save_record(records->get(), record_name, r);
        !s && ::unlinkat(records->get(), record_name.c_str(), 0) != 0) {
      r.swapped = false;
      swapped = err("Could not keep a record of the restore in the program's data folder: " + s.error());
    }
  }
  if (!swapped) {
    // What can't be put back stays, with its record, for the next tidy.
    if (undo_swap(root, r, staged, aside_in, holders)) return abandon(std::move(swapped));
    return swapped;
  }
  step("swapped");
  // The worlds replaced go, links among them as links: what a world folder that was a link pointed
  // to is left alone.
  const bool staging_done = remove_work_folder(root, r.staging, *r.staging_id, true);
  const bool previous_done = remove_work_folder(root, r.previous, *r.previous_id, true);
  if (staging_done && previous_done) ::unlinkat(records->get(), record_name.c_str(), 0);
  return ok();
}
namespace {

// Why the archive whose comment is `comment` is not one the list shows as this server's, in words
// that end with what is not done to it (`not_done`: "restored", "deleted"); nothing when it is.
std::optional<std::string> not_this_servers(ArchiveOwnership& owner, const std::string& comment,
                                            const std::string& filename, std::string_view not_done) {
  if (owner.ours(comment)) return std::nullopt;
  const std::string tail = std::string(not_done) + ": " + filename;
  if (marked_id(comment)) return "This archive was made by another server, so it is not " + tail;
  if (comment.empty())
    return "This archive carries no server's mark and other servers keep their archives in the same folder, "
           "so it is not " +
           tail;
  return "This archive was not made by this program for this server, so it is not " + tail;
}

// Opens the archive `filename` of the folder `dir` as that name itself, its status in `st`: a link at
// the name is no archive of the list, and what is not a regular file is none either.
Result<UniqueFd> open_archive_itself(int dir, const std::string& filename, const fs::path& path,
                                     std::string_view not_done, struct stat& st) {
  UniqueFd archive(::openat(dir, filename.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!archive && errno == ELOOP)
    return err("This is a link, not an archive of this server, so it is not " + std::string(not_done) + ": " +
               filename);
  if (!archive || ::fstat(archive.get(), &st) != 0) return err(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return err(not_regular_file_text(path));
  return archive;
}

}  // namespace

// Only what the list shows goes: an archive of this server's by the same decision as the listing,
// opened without following a link, and unlinked only while its name still holds that same file.
Status delete_backup(App& app, const std::string& folder, const std::string& filename) {
  const fs::path archive_folder = backups_folder(folder);
  auto path = archive_in(archive_folder, filename);
  if (!path) return std::move(path).take_error();
  auto dir = open_folder(archive_folder);
  if (!dir) return std::move(dir).take_error();
  struct stat st {};
  auto archive = open_archive_itself(dir->get(), filename, *path, "deleted", st);
  if (!archive) return std::move(archive).take_error();
  const std::optional<std::string> comment = read_zip_comment(archive->get());
  if (!comment) return err("This is not an archive of this server, so it is not deleted: " + filename);
  ArchiveOwnership owner(app, folder, dir->get());
  if (auto why = not_this_servers(owner, *comment, filename, "deleted")) return err(*why);
  struct stat now {};
  if (::fstatat(dir->get(), filename.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino)
    return err("The archive changed while it was being deleted, so it was left alone: " + filename);
  if (::unlinkat(dir->get(), filename.c_str(), 0) != 0) return err(os_error_text(errno));
  return ok();
}

Result<BackupContents> get_backup_info(const std::string& folder, const std::string& filename) {
  const fs::path archive_folder = backups_folder(folder);
  auto path = archive_in(archive_folder, filename);
  if (!path) return std::move(path).take_error();
  auto dir = open_folder(archive_folder);
  if (!dir) return std::move(dir).take_error();
  struct stat st {};
  auto archive = open_archive_itself(dir->get(), filename, *path, "read", st);
  if (!archive) return std::move(archive).take_error();
  auto reader = ZipScan::open(path_of_open_file(archive->get()));
  if (!reader) return std::move(reader).take_error();
  std::map<std::string, std::pair<uint64_t, uint64_t>> groups;  // ordered by bytes
  Status read = reader->for_each([&](const ZipScan::Entry& e) {
    if (!e.name || e.name->is_folder) return ok();
    // The first component of the name as stored ("." for "./...").
    const std::string& s = e.stored_name;
    auto& g = groups[s.substr(0, s.find_first_of("/\\"))];
    g.first += e.size;
    g.second += 1;
    return ok();
  });
  if (!read) return std::move(read).take_error();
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
  // Only an archive the list shows is restored: one that is this server's by the same decision
  // (ArchiveOwnership), never another server's archive in a backups folder shared by several, nor
  // one whose owner can't be told there. The archive is read through the descriptor its mark was
  // checked on; a name that is a link is no archive of the list. One that can't be opened, or
  // whose end record can't be read, is left for the restore to report.
  auto dir = open_folder(archive_folder);
  if (!dir) return restore_archive(app, folder, *path);
  UniqueFd archive(::openat(dir->get(), filename.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!archive && errno == ELOOP)
    return err("This is a link, not an archive of this server, so it is not restored: " + filename);
  if (!archive || ::fstat(archive.get(), &st) != 0) return restore_archive(app, folder, *path);
  if (!S_ISREG(st.st_mode)) return err(not_regular_file_text(*path));
  if (const std::optional<std::string> comment = read_zip_comment(archive.get())) {
    ArchiveOwnership owner(app, folder, dir->get());
    if (auto why = not_this_servers(owner, *comment, filename,
                                    marked_id(*comment) || comment->empty() ? "restored into this one" : "restored"))
      return err(*why);
  }
  return restore_archive(app, folder, path_of_open_file(archive.get()), filename);
}

}  // namespace

namespace {

// The system's bare text (a full disk, say) told with what could not be done.
Status named(const std::string& folder, const std::string& filename, Status s) {
  if (s) return s;
  return err(naming_what_failed("Couldn't restore " + server_display_name(folder) + " from " + filename, s.error()));
}

}  // namespace

Status restore_backup(App& app, const std::string& folder, const std::string& filename) {
  return named(folder, filename, restore_from(app, folder, backups_folder(folder), filename));
}

Status restore_snapshot(App& app, const std::string& folder, const std::string& filename) {
  return named(folder, filename, restore_from(app, folder, snapshots_folder(folder), filename));
}

}  // namespace kw
