/*
 * Keeps track of hidden work folders so that a later start can clear what a killed run left
 * behind. A JSON record in the journal folder is written before a work folder is made or a folder
 * is moved aside, and dropped once that folder is renamed into place or removed. A PendingFolder
 * owns one such folder and its record until finish or remove, and its destructor removes what is
 * left. tidy_pending_work walks the records of other runs and removes the folders they name.
 * Device and inode numbers, not names alone, decide whether a folder is still the recorded one.
 */
#include "lib/pending_work.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>

#include "lib/files.h"
#include "lib/hex.h"
#include "lib/server_root.h"

namespace kw {

namespace fs = std::filesystem;

namespace pending_work_detail {

constexpr std::string_view kHiddenPrefix = ".kettleway-";
constexpr std::string_view kRecordSuffix = ".json";
constexpr size_t kTagDigits = 16;

std::string random_tag() {
  std::array<uint8_t, kTagDigits / 2> bytes{};
  // An empty tag means the random source failed; make_at and move_aside check for it before they
  // record anything.
  if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) return {};
  return hex_encode(bytes);
}

// This process's runs of work: the tidy of a start leaves the records of this very process alone,
// since work begun after the start may already be under way. A pid proves nothing here (pids come
// round again, and in a container they repeat from start to start).
const std::string& this_run() {
  static const std::string run = random_tag();
  return run;
}

// The parent's path only serves to find it again; its device and inode numbers prove that the path
// still leads to the same folder.
struct Record {
  std::string run;
  std::string parent;
  uint64_t parent_dev = 0, parent_ino = 0;
  std::string name;
  std::optional<uint64_t> dev, ino;  // none until the folder exists
};

std::string record_text(const Record& r) {
  nlohmann::json j = {{"run", r.run},
                      {"parent", r.parent},
                      {"parent_dev", r.parent_dev},
                      {"parent_ino", r.parent_ino},
                      {"name", r.name}};
  if (r.dev) j["dev"] = *r.dev;
  if (r.ino) j["ino"] = *r.ino;
  return j.dump(2) + "\n";
}

// Malformed JSON comes back as discarded, while a missing field or one of the wrong type throws
// and is caught below; both give none. If just one of "dev" and "ino" is there, neither is taken.
std::optional<Record> record_of(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  try {
    Record r;
    r.run = j.at("run").get<std::string>();
    r.parent = j.at("parent").get<std::string>();
    r.parent_dev = j.at("parent_dev").get<uint64_t>();
    r.parent_ino = j.at("parent_ino").get<uint64_t>();
    r.name = j.at("name").get<std::string>();
    if (j.contains("dev") && j.contains("ino")) {
      r.dev = j.at("dev").get<uint64_t>();
      r.ino = j.at("ino").get<uint64_t>();
    }
    // The tidy deletes what a record names, so a name without the shape of a work folder voids the
    // whole record.
    if (!is_pending_work_name(r.name)) return std::nullopt;
    return r;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Without `make` a missing journal stays missing and the result is an empty descriptor. A failure
// to create it is not reported here, as the open then fails and sets errno.
UniqueFd open_journal(const fs::path& journal, bool make) {
  if (make) {
    std::error_code ec;  // the data folder too, when nothing has made it yet
    fs::create_directories(journal, ec);
  }
  return UniqueFd(::open(journal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Writing again under the same file name replaces the record whole, which make_at relies on for
// its second save.
Status save_record(const fs::path& journal, const std::string& file, const Record& r) {
  UniqueFd dir = open_journal(journal, true);
  Status s = dir ? write_file_atomically_at(dir.get(), file, record_text(r), FileMode::Private)
                 : Status(err(os_error_text(errno)));
  if (!s) return err("Couldn't record work in progress: " + s.error());
  return ok();
}

// A failure is ignored: the record left over names a folder that is gone, and a later tidy drops
// it on ENOENT.
void drop_record(const fs::path& journal, const std::string& file) {
  if (UniqueFd dir = open_journal(journal, false)) (void)::unlinkat(dir.get(), file.c_str(), 0);
}

// Inode numbers are unique only within one device, so both must match.
bool same(const struct stat& st, uint64_t dev, uint64_t ino) {
  return uint64_t(st.st_dev) == dev && uint64_t(st.st_ino) == ino;
}

// Called by remove_if_same between emptying the folder and checking its name again, the moment at
// which something else could take the name.
std::atomic<EmptiedHook> emptied_hook{nullptr};

// Removes the folder `name` of `parent` with everything in it when it is the folder (dev, ino):
// checked on the folder opened before anything in it goes, and once more on the name before the
// emptied folder goes itself. ESTALE when the name holds anything else, ENOENT when nothing.
int remove_if_same(int parent, const std::string& name, uint64_t dev, uint64_t ino) {
  UniqueFd top(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // With these flags a link or a plain file at the name fails with ELOOP or ENOTDIR: something
  // else is there, hence ESTALE.
  if (!top) return errno == ELOOP || errno == ENOTDIR ? ESTALE : errno;
  struct stat st {};
  if (::fstat(top.get(), &st) != 0) return errno;
  if (!same(st, dev, ino)) return ESTALE;
  int error = 0;
  const std::vector<std::string> names = folder_names(top.get(), &error);
  if (error) return error;
  // An entry that has vanished since the listing is no failure; any other error stops the removal
  // with the rest still in place.
  for (const std::string& entry : names)
    if (int e = remove_tree_at(top.get(), entry); e && e != ENOENT) return e;
  if (EmptiedHook hook = emptied_hook.load(std::memory_order_relaxed)) hook(parent, name.c_str());
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!same(st, dev, ino)) return ESTALE;
  // AT_REMOVEDIR takes only an empty folder, so entries added since the listing make this fail
  // with ENOTEMPTY instead of being lost.
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// The path the system gives the folder open at `fd` now.
std::string path_now(int fd) {
  std::error_code ec;
  fs::path p = fs::read_symlink(path_of_open_file(fd), ec);
  return ec ? std::string() : p.string();
}

}  // namespace pending_work_detail

using namespace pending_work_detail;

void set_emptied_hook_for_tests(EmptiedHook hook) { emptied_hook.store(hook, std::memory_order_relaxed); }

fs::path pending_work_folder(const fs::path& data_dir) { return data_dir / "pending-work"; }

bool is_pending_work_name(std::string_view name) {
  // The shortest name has 29 characters: the prefix of 11, a purpose of one, a dash and 16 hex
  // digits. The length check also keeps the positions used below in range.
  if (!name.starts_with(kHiddenPrefix) || name.size() < kHiddenPrefix.size() + 1 + kTagDigits + 1) return false;
  const std::string_view tag = name.substr(name.size() - kTagDigits);
  if (name[name.size() - kTagDigits - 1] != '-') return false;
  return tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Result<PendingFolder> PendingFolder::make(const fs::path& journal, const fs::path& parent, std::string_view purpose) {
  auto dir = open_folder(parent);
  if (!dir) return std::move(dir).take_error();
  return make_at(journal, dir->get(), purpose);
}

// Goes in four steps: record without identity, mkdir, open, record with identity. Each failure
// undoes the steps before it by hand.
Result<PendingFolder> PendingFolder::make_at(const fs::path& journal, int parent, std::string_view purpose) {
  PendingFolder p;
  p.journal_ = journal;
  // A duplicate, so the caller keeps and closes its own descriptor.
  p.parent_.reset(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
  struct stat ps {};
  if (!p.parent_ || ::fstat(p.parent_.get(), &ps) != 0) return err(os_error_text(errno));
  const std::string tag = random_tag();
  if (tag.empty() || this_run().empty()) return err("OS RNG unavailable");
  Record r{this_run(),
           path_now(p.parent_.get()),
           uint64_t(ps.st_dev),
           uint64_t(ps.st_ino),
           std::string(kHiddenPrefix) + std::string(purpose) + "-" + tag,
           std::nullopt,
           std::nullopt};
  const std::string file = tag + std::string(kRecordSuffix);
  // Recorded before the folder exists: a kill right after the mkdir leaves an empty folder that the
  // record still names.
  if (Status s = save_record(journal, file, r); !s) return std::move(s).take_error();
  if (::mkdirat(p.parent_.get(), r.name.c_str(), 0777) != 0) {
    // Saved first, since dropping the record may change errno.
    const int e = errno;
    drop_record(journal, file);
    return err(os_error_text(e));
  }
  // A set record_ makes the destructor remove the folder. The failures below therefore call
  // end_record, as dev_ and ino_ may not be known yet.
  p.record_ = file;
  p.name_ = r.name;
  p.fd_.reset(::openat(p.parent_.get(), r.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!p.fd_ || ::fstat(p.fd_.get(), &st) != 0) {
    const int e = errno;
    (void)::unlinkat(p.parent_.get(), r.name.c_str(), AT_REMOVEDIR);
    p.end_record();
    return err(os_error_text(e));
  }
  p.dev_ = st.st_dev;
  p.ino_ = st.st_ino;
  r.dev = uint64_t(st.st_dev);
  r.ino = uint64_t(st.st_ino);
  // From this save on, a tidy may remove the folder with its contents; by the first record it
  // could remove only an empty one.
  if (Status s = save_record(journal, file, r); !s) {
    (void)::unlinkat(p.parent_.get(), r.name.c_str(), AT_REMOVEDIR);
    p.end_record();
    return std::move(s).take_error();
  }
  return p;
}

// `folder` is open on the folder the caller means, and `name` must still hold that one, else
// ESTALE. Once moved, the folder is pending work like any other: it is deleted with the
// PendingFolder or by a later tidy, unless finish gives it a name again.
Result<PendingFolder> PendingFolder::move_aside(const fs::path& journal, int parent, const std::string& name,
                                                int folder, std::string_view purpose) {
  PendingFolder p;
  p.journal_ = journal;
  p.parent_.reset(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
  p.fd_.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  struct stat ps {
  }, st{}, at{};
  if (!p.parent_ || !p.fd_ || ::fstat(p.parent_.get(), &ps) != 0 || ::fstat(p.fd_.get(), &st) != 0)
    return err(os_error_text(errno));
  if (::fstatat(p.parent_.get(), name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0) return err(os_error_text(errno));
  if (!same(at, st.st_dev, st.st_ino)) return err(os_error_text(ESTALE));
  const std::string tag = random_tag();
  if (tag.empty() || this_run().empty()) return err("OS RNG unavailable");
  const Record r{this_run(),
                 path_now(p.parent_.get()),
                 uint64_t(ps.st_dev),
                 uint64_t(ps.st_ino),
                 std::string(kHiddenPrefix) + std::string(purpose) + "-" + tag,
                 uint64_t(st.st_dev),
                 uint64_t(st.st_ino)};
  const std::string file = tag + std::string(kRecordSuffix);
  // Recorded before the rename: after a kill in between, the hidden name doesn't exist, so the
  // tidy drops the record and the folder stays under its old name.
  if (Status s = save_record(journal, file, r); !s) return std::move(s).take_error();
  if (rename_no_replace(p.parent_.get(), name.c_str(), p.parent_.get(), r.name.c_str()) != 0) {
    const int e = errno;
    drop_record(journal, file);
    return err(os_error_text(e));
  }
  // What went is checked after the move: something else put at the name between the look and the
  // rename goes back at once.
  if (::fstatat(p.parent_.get(), r.name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 || !same(at, st.st_dev, st.st_ino)) {
    (void)rename_no_replace(p.parent_.get(), r.name.c_str(), p.parent_.get(), name.c_str());
    drop_record(journal, file);
    return err(os_error_text(ESTALE));
  }
  p.record_ = file;
  p.name_ = r.name;
  p.dev_ = st.st_dev;
  p.ino_ = st.st_ino;
  return p;
}

// The strings are exchanged rather than moved, because a moved-from string need not be empty, and
// an empty record_ is what keeps the old object's destructor from removing the folder.
PendingFolder::PendingFolder(PendingFolder&& o) noexcept
    : journal_(std::move(o.journal_)),
      record_(std::exchange(o.record_, std::string())),
      parent_(std::move(o.parent_)),
      fd_(std::move(o.fd_)),
      name_(std::exchange(o.name_, std::string())),
      dev_(o.dev_),
      ino_(o.ino_) {}

PendingFolder& PendingFolder::operator=(PendingFolder&& o) noexcept {
  if (this == &o) return *this;
  // The folder owned so far is removed before its fields are overwritten.
  if (!record_.empty()) (void)remove();
  journal_ = std::move(o.journal_);
  record_ = std::exchange(o.record_, std::string());
  parent_ = std::move(o.parent_);
  fd_ = std::move(o.fd_);
  name_ = std::exchange(o.name_, std::string());
  dev_ = o.dev_;
  ino_ = o.ino_;
  return *this;
}

PendingFolder::~PendingFolder() {
  // If the removal fails, the record stays in the journal for the tidy of a later run.
  if (!record_.empty()) (void)remove();
}

// The parent's path is asked for anew each time, so it holds even after the parent was renamed.
fs::path PendingFolder::path() const { return fs::path(path_now(parent_.get())) / name_; }

void PendingFolder::end_record() {
  if (!record_.empty()) drop_record(journal_, record_);
  record_.clear();
}

// Gives the folder its final name in the same parent; 0 or an errno. On failure the record and the
// ownership stay, so the caller can try another name or remove the folder.
int PendingFolder::finish(const std::string& final_name) {
  if (record_.empty()) return ESTALE;
  struct stat at {};
  if (::fstatat(parent_.get(), name_.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? ESTALE : errno;
  if (!same(at, dev_, ino_)) return ESTALE;
  // A taken name is reported as EEXIST, whichever of the two codes the rename gives. The record
  // goes only afterwards: a kill in between leaves one whose hidden name is gone, which the tidy
  // just drops.
  if (rename_no_replace(parent_.get(), name_.c_str(), parent_.get(), final_name.c_str()) != 0)
    return errno == ENOTEMPTY ? EEXIST : errno;
  end_record();
  name_.clear();
  fd_.reset();
  return 0;
}

int PendingFolder::remove() {
  if (record_.empty()) return 0;
  const int e = remove_if_same(parent_.get(), name_, dev_, ino_);
  // ENOENT and ESTALE mean the name no longer holds this folder, so the work counts as done. Any
  // other error keeps the record, and remove can be called again.
  if (e && e != ENOENT && e != ESTALE) return e;
  end_record();
  fd_.reset();
  return 0;
}

PendingTidy tidy_pending_work(const fs::path& journal) {
  PendingTidy out;
  UniqueFd dir = open_journal(journal, false);
  if (!dir) return out;
  for (const std::string& file : folder_names(dir.get())) {
    if (!file.ends_with(kRecordSuffix) || file.starts_with(".")) continue;
    // O_NONBLOCK keeps a FIFO in the journal from blocking the open; the check below then lets
    // only regular files be read.
    UniqueFd in(::openat(dir.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat is {};
    std::optional<Record> r;
    if (in && ::fstat(in.get(), &is) == 0 && S_ISREG(is.st_mode))
      if (ReadOutcome text = read_whole_fd(in.get(), 64 * 1024); text.text) r = record_of(*text.text);
    if (!r) {
      // Not a record this program writes whole: nothing it names can be trusted, so it stays as it is.
      out.kept.push_back((journal / file).string() + ": not a record of work in progress");
      continue;
    }
    if (r->run == this_run()) continue;  // work of this very process, perhaps under way
    const std::string where = (fs::path(r->parent) / r->name).string();
    // Stays ENOENT when the parent can't be opened or is no longer the recorded folder; then only
    // the record is dropped.
    int e = ENOENT;
    UniqueFd parent(::open(r->parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat ps {};
    if (parent && ::fstat(parent.get(), &ps) == 0 && same(ps, r->parent_dev, r->parent_ino)) {
      if (r->dev && r->ino) e = remove_if_same(parent.get(), r->name, *r->dev, *r->ino);
      // Killed between making the folder and recording what it is: it was still empty then, and only
      // an empty folder goes (a link there is no folder).
      else e = ::unlinkat(parent.get(), r->name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    }
    if (e == 0) out.removed.push_back(where);
    // In these cases the folder is gone, or what is at the name is not for the tidy to remove, so
    // the record has served. Other errors, such as EACCES, keep it for the next tidy.
    if (e == 0 || e == ENOENT || e == ESTALE || e == ENOTEMPTY || e == ENOTDIR) {
      (void)::unlinkat(dir.get(), file.c_str(), 0);
    } else {
      out.kept.push_back(where + ": " + os_error_text(e));
    }
  }
  return out;
}

}  // namespace kw
