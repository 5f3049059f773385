#pragma once
// Work of several steps that makes or removes a whole folder (a new server, a copy, an unpacking, a
// deletion) is done under a hidden name beside its target, so that a kill at any moment never
// leaves a half-made or half-removed folder under a name anyone uses: the folder takes its final
// name in one rename once whole, or leaves its name in one rename before its contents go.
//
// What the program leaves under a hidden name when it is stopped midway is its own to remove at
// its next start, and only that. Names alone prove nothing (a user may copy or make a folder with a
// name like ours), so each piece of work is recorded in a journal in the program's own data folder,
// never in the folder worked in: the hidden name, which has a random part, the folder that holds it
// and, once known, the device and inode of the hidden folder itself. The record is written before
// the hidden folder exists and removed once the work has ended; the start-up tidy
// (tidy_pending_work) removes a folder only when the hidden name still holds the device and inode
// its record names, checked on the folder opened, and otherwise drops the record and touches
// nothing.
//
//   PendingFolder staged = *PendingFolder::make(pending_work_folder(app.data_dir()), parent, "new");
//   ... fill staged.path() or staged.fd() ...
//   if (int e = staged.finish("Survival")) ...   // EEXIST: the name was taken meanwhile
//
// A PendingFolder dropped without finish() removes its folder (remove()).
//
// The journal: one small JSON file per piece of work ("{random}.json", written whole and atomically,
// mode 0600) in pending_work_folder(data folder), naming the run of the program that wrote it, the
// folder that holds the hidden name (its path, device and inode), the hidden name and, once made,
// the hidden folder's device and inode. tidy_pending_work is the one start-up entry point (set-up
// calls it, src/app/setup.h); any other work that leaves something of its own under a hidden name
// and wants it gone at the next start records itself here the same way, before the work starts.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/beneath.h"
#include "lib/result.h"

namespace kw {

// The journal's folder: "pending-work" in the data folder `data_dir` (made on the first record).
std::filesystem::path pending_work_folder(const std::filesystem::path& data_dir);

// Whether `name` has the form of a hidden name this mechanism gives
// (".kettleway-{purpose}-{16 hex digits}"); a record naming anything else is not one of its own.
// Proves nothing about who made a folder so named.
bool is_pending_work_name(std::string_view name);

class PendingFolder {
 public:
  // Makes a new empty folder under a hidden name in the folder `parent` (links along its path are
  // followed; it is opened once and held), recorded in `journal` first. `purpose` is one short word
  // that goes into the name ("new", "copy", "unpacking"). Errors: the system's text.
  static Result<PendingFolder> make(const std::filesystem::path& journal, const std::filesystem::path& parent,
                                    std::string_view purpose);
  // The same in the folder open at `parent` (the descriptor is duplicated).
  static Result<PendingFolder> make_at(const std::filesystem::path& journal, int parent, std::string_view purpose);
  // Moves the folder `name` of the folder open at `parent` aside under a hidden name, recorded in
  // `journal` first, so that what follows (removing it) goes on out of sight and is finished by the
  // next start's tidy if the program is stopped. `folder` is that folder, opened and judged by the
  // caller: when the name holds anything else, or something else was moved, nothing stays moved
  // and the answer is ESTALE's text. Errors: the system's text.
  static Result<PendingFolder> move_aside(const std::filesystem::path& journal, int parent, const std::string& name,
                                          int folder, std::string_view purpose);

  PendingFolder(PendingFolder&& o) noexcept;
  PendingFolder& operator=(PendingFolder&& o) noexcept;  // removes this one's folder first, as dropping it does
  PendingFolder(const PendingFolder&) = delete;
  ~PendingFolder();

  // The hidden folder, opened when it was made or moved.
  int fd() const { return fd_.get(); }
  // The folder that holds it.
  int parent_fd() const { return parent_.get(); }
  const std::string& name() const { return name_; }
  // Its path, for code that takes paths (the parent as the system names it now, then the name).
  std::filesystem::path path() const;

  // Gives the hidden folder the name `final_name` in the same folder, never replacing anything
  // there, and ends the record. 0; EEXIST when the name is taken (the folder stays hidden, the
  // record too: remove() or the destructor takes it away); ESTALE when the hidden name no longer
  // holds the folder made; else the system's error number.
  int finish(const std::string& final_name);
  // Removes the hidden folder and everything in it (links inside removed as links, never
  // followed), provided the hidden name still holds it, and ends the record. A folder that is no
  // longer ours is left whole and the record dropped. On a failure (the system's error number) the
  // record stays for the next start's tidy. 0 once done, or when nothing was left to do.
  int remove();
  // Leaves the hidden folder and its record as they are, for the next start's tidy (a removal that
  // failed midway, say).
  void keep_for_next_start() { record_.clear(); }

 private:
  PendingFolder() = default;
  void end_record();

  std::filesystem::path journal_;
  std::string record_;  // the record's file name in the journal; empty once ended
  UniqueFd parent_;
  UniqueFd fd_;
  std::string name_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// What the start-up tidy did.
struct PendingTidy {
  std::vector<std::string> removed;  // paths of hidden folders removed
  std::vector<std::string> kept;     // "{path}: {why}" for each record whose folder could not go (kept for next time)
};
// Settles every record of `journal` left by a program that was stopped: removes the hidden folder
// it names when it is still the one made (its device and inode; a record written before the
// folder's identity was known only lets an empty folder go), and drops the record; a record whose
// folder is gone, or no longer ours, is dropped with nothing touched. Run at start, before any new
// work; a journal that does not exist is nothing to do.
PendingTidy tidy_pending_work(const std::filesystem::path& journal);

// For tests: a function called with the folder that holds a hidden folder and its name once that
// folder has been emptied and before the name is looked at again and the folder itself goes, so
// that a test can put another folder at the name at exactly that moment. None in the program; set
// it only while no removal runs.
using EmptiedHook = void (*)(int parent, const char* name);
void set_emptied_hook_for_tests(EmptiedHook hook);

}  // namespace kw
