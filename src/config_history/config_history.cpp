#include "config_history/config_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>

#include "lib/failure_words.h"
#include "lib/files.h"
#include "lib/log.h"
#include "lib/safe_path.h"
#include "lib/utf8.h"
#include "settings/known_servers.h"

namespace kw {

namespace {

std::atomic<uint64_t> revision_counter{0};
HistoryClock history_clock = nullptr;
std::atomic<HistoryStepHook> history_step_hook{nullptr};

// Below the server folder's handle: the history folder, its index, its snapshots.
std::string in_history(std::string_view name) { return std::string(kHistoryFolderName) + "/" + std::string(name); }
const std::string& index_relative() {
  static const std::string p = in_history(kHistoryIndexName);
  return p;
}
const std::string& pending_relative() {
  static const std::string p = in_history(kPendingRevisionName);
  return p;
}

// The revision of a change under way, written before the index names it and the change is made:
// the revision and the revisions of the same file the index leaves out for it (pruned). Whether
// the change was made is decided by what is found later (settle_pending): the file's text differs
// from the revision's.
struct PendingRevision {
  ConfigRevision revision;
  std::vector<ConfigRevision> pruned;
};
KW_RECORD(PendingRevision, "PendingRevision", KW_REQUIRED(revision), KW_REQUIRED(pruned));

// A failure that says the history's name is taken by something that is not a plain folder (a link,
// never followed, or a file) or that a path would leave the server folder: that name is left alone.
bool not_a_history_folder(int code) { return code == ELOOP || code == ENOTDIR || code == EXDEV; }

// The index, or none when it exists but cannot be read as a list of revisions (its read error,
// or 0 for a text that is not one).
struct IndexRead {
  std::vector<ConfigRevision> revisions;
  bool unreadable = false;
  std::string why;
  bool present = false;  // an index was there (read or not)
};

IndexRead read_index(const ServerRoot& root) {
  ReadOutcome r = root.read(index_relative());
  if (!r.text) {
    // No history. A link in the way is not read through: the index is unreadable (a change moves
    // the link itself aside).
    if (r.error == ENOENT || r.error == ENOTDIR) return {};
    return {{}, true, r.error_text(), true};
  }
  if (!is_valid_utf8(*r.text)) return {{}, true, "not UTF-8", true};
  auto parsed = json::from_text<std::vector<ConfigRevision>>(*r.text);
  if (!parsed) return {{}, true, parsed.error(), true};
  // A revision whose snapshot is gone (a program stopped between removing it and saving the index,
  // in versions that removed first) can be neither shown nor reverted: it is left out, and the next
  // change saves the index without it.
  std::vector<ConfigRevision> revisions = std::move(parsed).value();
  std::erase_if(revisions, [&](const ConfigRevision& rev) {
    struct stat st {};
    return !is_plain_name(rev.snapshot_file) || root.stat_at(in_history(rev.snapshot_file), st) == ENOENT;
  });
  return {std::move(revisions), false, {}, true};
}

// The pending revision, if any; `unreadable` (with why) when a file is there that can't be read.
struct PendingRead {
  std::optional<PendingRevision> pending;
  bool unreadable = false;
  std::string why;
};

PendingRead read_pending(const ServerRoot& root) {
  ReadOutcome r = root.read(pending_relative());
  if (!r.text) {
    if (r.error == ENOENT || r.error == ENOTDIR) return {};
    return {std::nullopt, true, r.error_text()};
  }
  // Empty: a name claimed for a record whose write a stop cut short (as on a share), no record yet.
  if (r.text->empty()) return {};
  if (!is_valid_utf8(*r.text)) return {std::nullopt, true, "not UTF-8"};
  auto parsed = json::from_text<PendingRevision>(*r.text);
  if (!parsed) return {std::nullopt, true, parsed.error()};
  return {std::move(parsed).value(), false, {}};
}

// Whether the change a pending revision stands for was made: its file no longer holds the text the
// revision keeps (a file gone or unreadable differs too). A revision whose text can't be read keeps
// nothing: its change counts as not made.
bool change_was_made(const ServerRoot& root, const ConfigRevision& rev) {
  if (!is_plain_name(rev.snapshot_file)) return false;
  ReadOutcome kept = root.read(in_history(rev.snapshot_file));
  if (!kept.text) return false;
  auto file = root_relative(rev.file_path);
  if (!file) return false;
  ReadOutcome now = root.read(*file);
  return !now.text || *now.text != *kept.text;
}

// The list of revisions `list` (the index) as the pending revision's fate decides it: with the
// revision when its change was made, without it and with what it pruned when not. Answers whether
// the list changed.
bool settle_in_list(const ServerRoot& root, std::vector<ConfigRevision>& list, const PendingRevision& p, bool made) {
  const ConfigRevision& rev = p.revision;
  auto named = [&](const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const ConfigRevision& r) { return r.id == id; });
  };
  if (made) {
    if (named(rev.id)) return false;
    // Made while the index did not name it yet: it is kept, and the file's oldest go as they would have.
    list.push_back(rev);
    std::erase_if(list, [&](const ConfigRevision& r) {
      return std::any_of(p.pruned.begin(), p.pruned.end(), [&](const ConfigRevision& q) { return q.id == r.id; });
    });
    return true;
  }
  const size_t before = list.size();
  std::erase_if(list, [&](const ConfigRevision& r) { return r.id == rev.id; });
  bool changed = list.size() != before;
  // What it pruned is the oldest of its file: back at the front, while its text is still there.
  std::vector<ConfigRevision> back;
  for (const ConfigRevision& q : p.pruned) {
    struct stat st {};
    if (!named(q.id) && is_plain_name(q.snapshot_file) && root.stat_at(in_history(q.snapshot_file), st) == 0)
      back.push_back(q);
  }
  if (!back.empty()) {
    list.insert(list.begin(), back.begin(), back.end());
    changed = true;
  }
  return changed;
}

// Moves an index that cannot be read aside in the history folder (move_unreadable_aside), and says
// so in the log.
void move_index_aside(const ServerRoot& root, std::string_view why) {
  const std::string shown = (root.path() / index_relative()).string();
  UniqueFd history = root.open_folder_at(kHistoryFolderName);
  if (!history) {
    log_line("kettleway: " + shown + " could not be read (" + std::string(why) +
             ") nor moved aside: " + os_error_text(errno));
    return;
  }
  (void)move_unreadable_aside_at(history.get(), std::string(kHistoryIndexName), shown, why);
}

// The index for a change: one that cannot be read is moved aside first, so that the new index
// written after the change never replaces it. `readable` says whether an index was there and was
// read: only then does it tell which snapshots are the history's.
std::vector<ConfigRevision> load_for_change(const ServerRoot& root, bool* readable = nullptr) {
  IndexRead r = read_index(root);
  if (r.unreadable) move_index_aside(root, r.why);
  if (readable) *readable = r.present && !r.unreadable;
  return std::move(r.revisions);
}

std::string snapshot_name(const std::string& file_path, const std::string& id) {
  std::string safe = file_path;
  std::replace(safe.begin(), safe.end(), '/', '_');
  std::replace(safe.begin(), safe.end(), '\\', '_');
  return safe + "." + id + ".snapshot";
}

// Whether `name` has the form the history gives its snapshots: "{file}.{millis}-{counter}.snapshot",
// with the file's path not empty and both numbers in digits. Proves nothing about who made a file
// so named: only a readable index that leaves it out lets it go.
bool is_snapshot_name(std::string_view name) {
  constexpr std::string_view kEnd = ".snapshot";
  if (!name.ends_with(kEnd)) return false;
  name.remove_suffix(kEnd.size());
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view id = name.substr(dot + 1);
  const size_t dash = id.find('-');
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dash != std::string_view::npos && digits(id.substr(0, dash)) && digits(id.substr(dash + 1));
}

void delete_snapshot(const ServerRoot& root, const std::string& snapshot_file) {
  // A snapshot named in the index, only as a plain name inside the history folder.
  if (is_plain_name(snapshot_file)) (void)root.remove_file(in_history(snapshot_file));
}

// Removes the snapshots of the history folder that `named` (a readable index) does not name: those
// of revisions pruned, and those a program stopped midway left. Called with the folder's lock held,
// so no change is writing one; only plain files with a name of the snapshots' form go.
void remove_unnamed_snapshots(const ServerRoot& root, const std::vector<ConfigRevision>& named) {
  std::vector<ServerRoot::Entry> entries;
  if (root.list(kHistoryFolderName, entries) != 0) return;
  std::set<std::string> keep;
  for (const ConfigRevision& r : named) keep.insert(r.snapshot_file);
  for (const ServerRoot::Entry& e : entries)
    if (S_ISREG(e.st.st_mode) && is_snapshot_name(e.name) && !keep.count(e.name))
      (void)root.remove_file(in_history(e.name));
}

// The millisecond a revision was saved: its id's "{millis}" where the id has the history's form
// "{millis}-{counter}", else the start of its second (saved_unix).
uint64_t saved_millis(const ConfigRevision& r) {
  const size_t dash = r.id.find('-');
  if (dash != std::string::npos && dash > 0 && dash <= 19) {
    uint64_t ms = 0;
    bool digits = true;
    for (size_t i = 0; i < dash && digits; ++i) {
      digits = r.id[i] >= '0' && r.id[i] <= '9';
      ms = ms * 10 + uint64_t(r.id[i] - '0');
    }
    if (digits && ms / 1000 == r.saved_unix) return ms;
  }
  return r.saved_unix > UINT64_MAX / 1000 ? UINT64_MAX : r.saved_unix * 1000;
}

// The positions of `list` (an index: revisions in the order they were named) oldest first: by the
// millisecond saved, and within one millisecond in index order (each program numbers its own
// revisions, so their counters tell nothing across programs).
std::vector<size_t> oldest_first(const std::vector<ConfigRevision>& list) {
  std::vector<size_t> order(list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return saved_millis(list[a]) < saved_millis(list[b]); });
  return order;
}

// The revisions as a read shows them: a pending revision (a change under way, or one a stop cut
// short) as the next start will decide it, so that what is listed never waits for that start.
std::vector<ConfigRevision> load_history(const ServerRoot& root) {
  std::vector<ConfigRevision> list = read_index(root).revisions;
  if (PendingRead p = read_pending(root); p.pending)
    settle_in_list(root, list, *p.pending, change_was_made(root, p.pending->revision));
  return list;
}

Status save_history(const ServerRoot& root, const std::vector<ConfigRevision>& revisions) {
  if (!root.make_folders(kHistoryFolderName)) return err(os_error_text(errno));
  return root.write(index_relative(), revisions.empty() ? "[]" : json::to_indented(revisions));
}

// Settles what a change left pending (the folder's lock is held): the index keeps its revision when
// the file differs from it, and leaves it out (its snapshot gone, what it pruned back) when not;
// then the pending record goes. A record that can't be read is moved aside. Errors: an index that
// could not be saved (the record then stays, to be settled later).
Status settle_pending(const ServerRoot& root) {
  PendingRead p = read_pending(root);
  if (p.unreadable) {
    const std::string shown = (root.path() / pending_relative()).string();
    if (UniqueFd history = root.open_folder_at(kHistoryFolderName))
      (void)move_unreadable_aside_at(history.get(), std::string(kPendingRevisionName), shown, p.why);
    return ok();
  }
  if (!p.pending) return ok();
  const ConfigRevision& rev = p.pending->revision;
  const bool made = change_was_made(root, rev);
  std::vector<ConfigRevision> list = load_for_change(root);
  if (settle_in_list(root, list, *p.pending, made))
    if (Status s = save_history(root, list); !s) return s;
  if (!made) delete_snapshot(root, rev.snapshot_file);
  (void)root.remove_file(pending_relative());
  return ok();
}

Result<ConfigRevision> find_revision(const ServerRoot& root, std::string_view id) {
  for (auto& r : load_history(root))
    if (r.id == id) return r;
  return err("No revision with that id.");
}

Result<std::string> read_snapshot(const ServerRoot& root, const std::string& snapshot_file) {
  if (!is_plain_name(snapshot_file)) return err("Couldn't read that snapshot: " + os_error_text(ENOENT));
  ReadOutcome r = root.read(in_history(snapshot_file));
  if (!r.text) return err("Couldn't read that snapshot: " + r.error_text());
  if (!is_valid_utf8(*r.text)) return err("Couldn't read that snapshot: stream did not contain valid UTF-8");
  return std::move(*r.text);
}

}  // namespace

std::vector<ConfigRevision> load_config_history(const std::string& folder) {
  auto root = ServerRoot::open(folder);
  return root ? load_history(*root) : std::vector<ConfigRevision>{};
}

Status save_config_history(const std::string& folder, const std::vector<ConfigRevision>& revisions) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  auto lock = lock_server_folder(root->path().string());
  if (!lock) return std::move(lock).take_error();
  return save_history(*root, revisions);
}

Result<ConfigRevision> find_config_revision(const std::string& folder, std::string_view id) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  return find_revision(*root, id);
}

void set_history_clock_for_tests(HistoryClock clock) { history_clock = clock; }
void set_history_step_hook_for_tests(HistoryStepHook hook) { history_step_hook = hook; }

Status record_config_revision(const std::string& folder, const std::string& file_path) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  return record_config_revision(*root, file_path);
}

namespace {

// Drops from `list` the revisions of `file_path` past the newest kRevisionsPerFile; answers those
// that went.
std::vector<ConfigRevision> prune_list(std::vector<ConfigRevision>& list, const std::string& file_path) {
  std::vector<size_t> same;
  for (size_t i : oldest_first(list))
    if (list[i].file_path == file_path) same.push_back(i);
  if (same.size() <= kRevisionsPerFile) return {};
  std::vector<ConfigRevision> dropped;
  for (size_t i = 0; i < same.size() - kRevisionsPerFile; ++i) dropped.push_back(list[same[i]]);
  std::erase_if(list, [&](const ConfigRevision& r) {
    return std::any_of(dropped.begin(), dropped.end(), [&](const ConfigRevision& d) { return d.id == r.id; });
  });
  return dropped;
}

// What a change made in a server folder that had no history yet: the history folder (its device
// and inode) and the index written first in it. A change refused takes them away again, so that it
// leaves the server folder as it found it. Everything at the history's names in a folder this
// change made, under the folder's lock, is this change's own.
struct MadeHistory {
  std::optional<std::pair<dev_t, ino_t>> folder;

  void take_back(const ServerRoot& root) const {
    if (!folder) return;
    struct stat st {};
    if (root.stat_at(kHistoryFolderName, st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != folder->first ||
        st.st_ino != folder->second)
      return;
    (void)root.remove_file(index_relative());
    // Only while it is empty: anything another writer put there meanwhile stays, and so does it.
    (void)::unlinkat(root.fd(), std::string(kHistoryFolderName).c_str(), AT_REMOVEDIR);
  }
};

// A revision made ready for a change: its snapshot is written, and the index does not name it yet.
// A stop leaves such a snapshot unnamed, and the next start or change removes it.
struct Prepared {
  ConfigRevision rev;
  bool had_index = false;  // an index was there before this revision (so it tells what is the history's)
};

// Writes the snapshot of the file's current text under a new id, once what an earlier change left
// pending is settled. Answers none when the file or the history folder gives no revision (see
// record_config_revision). The folder's lock is held. The snapshot is on the disk when this
// answers, its name once the history folder is flushed (by the index's write that names it).
Result<std::optional<Prepared>> prepare_revision(const ServerRoot& root, const std::string& file_path,
                                                 MadeHistory& made) {
  auto file = root_relative(file_path);
  if (!file) return unsafe_path_error(file_path);
  ReadOutcome text = root.read(*file);
  if (!text.text || !is_valid_utf8(*text.text)) return std::optional<Prepared>();

  const bool made_now = root.make_folder(kHistoryFolderName) == 0;
  UniqueFd history = root.make_folders(kHistoryFolderName);
  if (!history) {
    const int e = errno;
    if (!not_a_history_folder(e)) return err(os_error_text(e));
    // Not the program's folder: someone else's link or file, which the history never acts through.
    log_line("kettleway: no revision of " + file_path + " kept: " + (root.path() / kHistoryFolderName).string() +
             " is " + (e == ENOTDIR ? "not a folder" : "a link") + ", left alone");
    return std::optional<Prepared>();
  }
  if (struct stat st{}; made_now && ::fstat(history.get(), &st) == 0) made.folder = {st.st_dev, st.st_ino};
  // One change is pending at a time: the one before is settled first.
  if (Status s = settle_pending(root); !s) return std::move(s).take_error();
  // In this order, so that a program stopped at any moment leaves an index that names only
  // snapshots that are there: an index first when there is none (a snapshot is never written
  // without one, so that what a stop leaves unnamed is known for the history's own), the new
  // snapshot, then the record of the revision pending and the index that names it. What a stop
  // leaves unnamed goes at the next start or change.
  const IndexRead before = read_index(root);
  if (!before.present) {
    // Only a mark, flushed with the index that replaces it: should a power cut empty it, it is an
    // index that can't be read, and set aside with nothing in it.
    if (Status s = root.write(index_relative(), "[]", FileMode::Keep, Flush::None); !s)
      return std::move(s).take_error();
  }
  // Another program on this server folder numbers its revisions with a counter of its own: an id
  // one of them already has (the same millisecond, the same count), or a snapshot name taken, is
  // passed over.
  const uint64_t millis = history_clock ? history_clock() : unix_millis_now();
  auto taken = [&](const std::string& id) {
    struct stat st {};
    return std::any_of(before.revisions.begin(), before.revisions.end(),
                       [&](const ConfigRevision& r) { return r.id == id; }) ||
           root.stat_at(in_history(snapshot_name(file_path, id)), st) != ENOENT;
  };
  std::string id;
  for (int tries = 0; id.empty() || taken(id); ++tries) {
    if (tries == 1000) return err(os_error_text(EEXIST));
    id = std::to_string(millis) + "-" + std::to_string(revision_counter.fetch_add(1));
  }
  Prepared p{{id, file_path, millis / 1000, snapshot_name(file_path, id)}, before.present};
  if (Status s = root.write(in_history(p.rev.snapshot_file), *text.text, FileMode::Keep, Flush::FileOnly); !s)
    return std::move(s).take_error();
  return std::optional<Prepared>(std::move(p));
}

// Makes `change` with the revision `pending` recorded: the record written first (flushed with the
// history folder, by `index`'s write when there is one: the index that names the revision, else on
// its own), then the change, then the record goes. Should the change fail, `undo` puts the history
// back as it was and the record goes. The folder's lock is held.
Status change_recorded(const ServerRoot& root, const PendingRevision& pending, const std::vector<ConfigRevision>* index,
                       const std::function<Status()>& change, const std::function<void()>& undo) {
  if (Status s = root.write(pending_relative(), json::to_indented(pending), FileMode::Keep,
                            index ? Flush::FileOnly : Flush::All);
      !s)
    return s;
  if (index) {
    if (Status s = save_history(root, *index); !s) {
      (void)root.remove_file(pending_relative());
      return s;
    }
  }
  Status changed = change();
  if (!changed) {
    undo();
    return changed;
  }
  if (HistoryStepHook hook = history_step_hook) hook("made");
  return ok();
}

// Drops the pending record of a change made: its decision is taken (a record that can't be removed
// is settled later the same way, by the file's text). Answers whether it went.
bool drop_pending(const ServerRoot& root) {
  const int e = root.remove_file(pending_relative());
  return e == 0 || e == ENOENT;
}

}  // namespace

Status record_config_revision(const ServerRoot& root, const std::string& file_path) {
  // No change follows: the revision is named at once, with nothing pending.
  return change_with_revision(root, file_path, [] { return ok(); });
}

Status change_with_revision(const ServerRoot& root, const std::string& file_path,
                            const std::function<Status()>& change) {
  auto lock = lock_server_folder(root.path().string());
  if (!lock) return std::move(lock).take_error();
  MadeHistory made;
  auto prepared = prepare_revision(root, file_path, made);
  if (!prepared) {
    made.take_back(root);
    return std::move(prepared).take_error();
  }
  if (!*prepared) return change();
  const Prepared& p = **prepared;

  // Recorded before it is made: the pending record (the revision, and what naming it prunes), then
  // the index that names it, both on the disk (with the snapshot's name) by one flush of the
  // history folder. Whatever fails here fails before the change: nothing changed, the history as
  // it was. Past here nothing needs room on the disk.
  bool readable = false;
  const std::vector<ConfigRevision> was = load_for_change(root, &readable);
  std::vector<ConfigRevision> list = was;
  list.push_back(p.rev);
  const PendingRevision pending{p.rev, prune_list(list, p.rev.file_path)};
  bool undone = true;
  Status changed = change_recorded(root, pending, &list, change, [&] {
    // Not made: the index as it was. Should it not be saved, the record stays and the next start
    // or change settles it (the file holds the revision's text: not made).
    undone = made.folder || save_history(root, was).ok();
    if (undone) (void)root.remove_file(pending_relative());
  });
  if (!changed) {
    if (undone) {
      delete_snapshot(root, p.rev.snapshot_file);
      made.take_back(root);
    }
    return changed;
  }
  // Made: what naming the revision pruned goes. An index this change made itself tells nothing of
  // what was in the folder before it.
  if (drop_pending(root) && readable && p.had_index) remove_unnamed_snapshots(root, list);
  return ok();
}

void tidy_config_history(const std::string& folder) {
  auto root = ServerRoot::open(folder);
  if (!root) return;
  // No change of this process writes in the history while the lock is held, and no other program
  // writes there. Without an index, or with one that can't be read, nothing tells which files are
  // the history's: nothing goes. (What a stop left of the history's own writes is not here by any
  // name: the start's tidy of interrupted writes takes it by its identity.)
  auto lock = lock_server_folder(root->path().string());
  if (!lock) return;  // another program changes the history meanwhile: tidied at the next start
  // A change a stop cut short is decided first: its revision kept when its file differs from it.
  if (Status s = settle_pending(*root); !s) {
    log_line("kettleway: the history of " + folder + " could not be settled: " + s.error());
    return;
  }
  const IndexRead index = read_index(*root);
  if (index.present && !index.unreadable) remove_unnamed_snapshots(*root, index.revisions);
}

void tidy_config_histories(App& app) {
  if (auto known = get_known_servers(app))
    for (const std::string& folder : *known) tidy_config_history(folder);
}

Result<std::string> read_revision_snapshot(const std::string& folder, const std::string& snapshot_file) {
  auto root = ServerRoot::open(folder);
  if (!root) return err("Couldn't read that snapshot: " + root.error());
  return read_snapshot(*root, snapshot_file);
}

std::vector<ConfigRevision> list_config_revisions(const std::string& folder, const std::string& file_path) {
  const std::vector<ConfigRevision> all = load_config_history(folder);
  const std::vector<size_t> order = oldest_first(all);
  std::vector<ConfigRevision> out;
  for (auto i = order.rbegin(); i != order.rend(); ++i)
    if (all[*i].file_path == file_path) out.push_back(all[*i]);
  return out;
}

Result<std::string> diff_config_revision(const std::string& folder, const std::string& revision_id) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  auto rev = find_revision(*root, revision_id);
  if (!rev) return std::move(rev).take_error();
  auto snapshot = read_snapshot(*root, rev->snapshot_file);
  if (!snapshot) return std::move(snapshot).take_error();
  std::string current;
  if (auto file = root_relative(rev->file_path)) {
    ReadOutcome r = root->read(*file);
    if (r.text && is_valid_utf8(*r.text)) current = std::move(*r.text);
  }
  return diff_texts(current, *snapshot);
}

namespace {

// The revert, with the file it is about in `file_path` once the revision is found.
Status revert_revision(const std::string& folder, const std::string& revision_id, std::string& file_path) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  if (Status s = settle_pending(*root); !s) return s;
  auto rev = find_revision(*root, revision_id);
  if (!rev) return std::move(rev).take_error();
  file_path = rev->file_path;
  auto snapshot = read_snapshot(*root, rev->snapshot_file);
  if (!snapshot) return std::move(snapshot).take_error();
  // The file to write: only below the server folder, whatever the index says, never through a link.
  auto file = root_relative(rev->file_path);
  if (!file) return unsafe_path_error(rev->file_path);
  if (file->empty()) return err(os_error_text(EISDIR));

  // Going back to the text the file has already changes nothing: nothing written, no revision.
  const ReadOutcome now = root->read(*file);
  const bool same = now.text && *now.text == *snapshot;

  // Newer revisions of the file: those after this one in the order they were saved.
  const std::vector<ConfigRevision> list = load_for_change(*root);
  const std::vector<size_t> order = oldest_first(list);
  const auto at = std::find_if(order.begin(), order.end(), [&](size_t i) { return list[i].id == rev->id; });
  const bool has_newer = std::any_of(at == order.end() ? at : at + 1, order.end(),
                                     [&](size_t i) { return list[i].file_path == rev->file_path; });
  if (same && has_newer) return ok();

  const size_t slash = file->rfind('/');
  UniqueFd parent = root->make_folders(slash == std::string::npos ? std::string() : file->substr(0, slash));
  if (!parent) return root_error(errno, rev->file_path);
  const std::string name = slash == std::string::npos ? *file : file->substr(slash + 1);
  auto write = [&] { return write_file_atomically_at(parent.get(), name, *snapshot); };
  // Going back past newer revisions keeps the current text first, as a revision of its own.
  if (has_newer) return change_with_revision(*root, rev->file_path, write);

  // Going back to the newest revision uses it up, once the file holds its text: the revision is
  // recorded pending first, and its decision is the one every change's is (it stays while the file
  // differs from it), so that a stop before the write keeps it and one after uses it up.
  if (!same) {
    Status changed = change_recorded(*root, PendingRevision{*rev, {}}, nullptr, write,
                                     [&] { (void)root->remove_file(pending_relative()); });
    if (!changed) return changed;
  }
  // Used up: a revision whose snapshot is gone is none (read_index), and the next index saved
  // leaves it out; the record goes last.
  delete_snapshot(*root, rev->snapshot_file);
  (void)drop_pending(*root);
  return ok();
}

}  // namespace

Status revert_config_revision(const std::string& folder, const std::string& revision_id) {
  std::string file_path;
  Status s = revert_revision(folder, revision_id, file_path);
  // The system's bare text (a full disk, say) is told with what could not be done.
  if (!s && !file_path.empty())
    return err(naming_what_failed("Couldn't revert " + server_display_name(folder) + "'s " + file_path, s.error()));
  return s;
}

}  // namespace kw
