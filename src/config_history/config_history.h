#pragma once
// The revision history of a server's configuration files: before the program changes such a file
// it keeps the file's previous text as a revision, in the hidden folder ".kettleway-history" of the
// server folder. "index.json" there lists the revisions (an indented JSON array of ConfigRevision,
// oldest first); each revision's text is the file "{path with / and \ as _}.{id}.snapshot".
//
// Every change of the index holds the server folder's lock (lib/files.h). At most 20 revisions
// are kept per file. An index that cannot be read is moved aside, never overwritten.
//
// The history folder, its index and its snapshots, and the files revisions are taken from and
// written back to, are all reached through the server folder's handle (lib/server_root.h), never
// following a link. When ".kettleway-history" is a link or not a folder, it is not the program's:
// it is left alone (nothing read, written or moved aside through it), no history is listed, and a
// change goes on without one (a log line says so).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/program_files.h"
#include "lib/result.h"
#include "lib/server_root.h"
#include "records/replies.h"

namespace kw {

class App;

inline constexpr std::string_view kHistoryIndexName = "index.json";
inline constexpr std::string_view kPendingRevisionName = "pending.json";
inline constexpr size_t kRevisionsPerFile = 20;

// The revisions in index order; empty when the index is missing or cannot be read.
std::vector<ConfigRevision> load_config_history(const std::string& folder);
// Writes the index whole (creating the history folder). Errors: the system's text.
Status save_config_history(const std::string& folder, const std::vector<ConfigRevision>& revisions);
// The first revision with exactly this id, or "No revision with that id.".
Result<ConfigRevision> find_config_revision(const std::string& folder, std::string_view id);

// Records the current text of `file_path` (relative to the server folder, "/" between folders) as
// a new revision and prunes that file's revisions to the newest 20. A file that is missing, not
// UTF-8, unreadable or reached only through a link records nothing and succeeds; so does a history
// folder that is not the program's (see above). Errors: the system's text; the unsafe-path error
// for a path that leaves the server folder by its text.
Status record_config_revision(const std::string& folder, const std::string& file_path);
// The same in the server folder opened as `root`.
Status record_config_revision(const ServerRoot& root, const std::string& file_path);

// Makes `change` to the file `file_path` (named as for record_config_revision) and keeps the file's
// text of before as a revision, with the folder's lock held throughout. The revision is recorded
// before the change is made: its snapshot, then a pending record ("pending.json" in the history
// folder: the revision and the revisions of the file that naming it prunes), then the index that
// names it (the snapshot and the record flushed as files, and all three names by the one flush of
// the history folder that the index's write makes); then the change; then the pending record goes.
// Whether a change that a stop cut short was made is decided by what is found later (the next
// change, the start's tidy, and meanwhile every read): the revision stays when the file's text
// differs from it (a file gone differs), and goes when not, what it pruned back in the index. So a
// stop at any moment neither loses the revision of a change made nor leaves one of a change never
// made. Whatever fails before the change (a full disk) refuses it with that error, nothing changed
// (a history folder it made goes again); nothing after it needs room on the disk. A change that
// fails leaves the history as it was. A file or history folder that gives no revision (see
// record_config_revision) is changed without one. Answers the change's status.
//
// The index keeps its form (a list of ConfigRevision): a program that does not know the pending
// record reads it as it is, the pending revision as one more.
Status change_with_revision(const ServerRoot& root, const std::string& file_path,
                            const std::function<Status()>& change);

// For tests: a function change_with_revision calls at each step that leaves nothing to see in the
// files' steps (lib/files.h's step hook): "made", once the change is made and before its pending
// record goes. None in the program.
using HistoryStepHook = void (*)(const char* step);
void set_history_step_hook_for_tests(HistoryStepHook hook);

// For tests: the clock that ids and times of new revisions are taken from, in milliseconds since
// the Unix epoch (none: the system's).
using HistoryClock = uint64_t (*)();
void set_history_clock_for_tests(HistoryClock clock);

// The text of a snapshot file of the history, or "Couldn't read that snapshot: {}".
Result<std::string> read_revision_snapshot(const std::string& folder, const std::string& snapshot_file);

// The start-up tidy of the history of the server folder `folder`: what a program stopped midway
// left there is settled, under the folder's lock: a pending revision kept or dropped (see
// change_with_revision), then files with a name of the snapshots' form
// ("{file}.{millis}-{counter}.snapshot") that a readable index does not name. Without an index, or
// with one that can't be read, nothing tells which are the history's, and nothing goes; no other
// name ever goes. A history name that is not the program's folder is left alone.
void tidy_config_history(const std::string& folder);
// The same for every server `app` knows.
void tidy_config_histories(App& app);

// ---- commands
// The revisions of that file, newest first: by the millisecond saved (the id's), and within one
// millisecond the one the index names later first.
std::vector<ConfigRevision> list_config_revisions(const std::string& folder, const std::string& file_path);
// The line diff of the file's current text (empty when unreadable) against the revision's text.
Result<std::string> diff_config_revision(const std::string& folder, const std::string& revision_id);
// Writes the revision's text over its file. Going back past newer revisions first records the
// current text; going back to the newest revision uses it up, recorded pending as a change's
// revision is (change_with_revision), so that it goes exactly when the file holds its text. Going
// back to the text the file has already writes nothing (and uses up the newest revision).
Status revert_config_revision(const std::string& folder, const std::string& revision_id);

// ---- on text
// The line diff of two texts: "  {}" for a line in both, "- {}" for a line of `current` only,
// "+ {}" for a line of `snapshot` only, joined with "\n". Exact longest-common-subsequence walk up
// to kExactDiffCells table cells; above that the common start and end are matched and the middle
// is diffed by the shortest edit script, or listed whole when that is longer than kMaxDiffEdits.
std::string diff_texts(std::string_view current, std::string_view snapshot);
inline constexpr size_t kExactDiffCells = size_t(4) << 20;
inline constexpr size_t kMaxDiffEdits = 2000;

}  // namespace kw
