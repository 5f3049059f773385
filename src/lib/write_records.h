#pragma once
// What a kill leaves of a write: the records of hidden names and of the file system layer's
// fallbacks, kept in the program's data folder before each step is made, and what the next start
// does with a record of a write an earlier run left.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/beneath.h"

namespace kw {

// ---- what a kill leaves of a write
//
// The records of hidden names: one small file per hidden name in the folder "writes-in-progress" of
// the data folder, written before the name exists and removed once the name is gone. It names the
// run of the program that wrote it, the folder (its path, device and inode), the hidden name and,
// once the file exists, its device and inode. The fallbacks of rename_no_replace keep theirs there
// too (".rename"), from before their first step to their end.

// The records' folder of the data folder `data_dir`.
std::filesystem::path write_records_folder(const std::filesystem::path& data_dir);
// Where this process records its hidden names from now on (made on the first record); empty: no
// record is kept. Answers the folder it recorded in until then.
std::filesystem::path set_write_records_folder(const std::filesystem::path& folder);
// For tests: a function NewFile and rename_no_replace call at their steps: "made" once a NewFile's
// file exists (unnamed, or under its recorded hidden name), "hidden" once an unnamed file has been
// linked under its hidden name, just before the rename over the final name; "linked" once
// rename_no_replace's fallback has given the file its new name by a link, before the old name goes;
// "claim made" once it has made a placeholder at the new name, before the placeholder's identity is
// recorded, "claimed" once that is recorded, before the rename over it, and "renamed" just after
// that rename, before it looks at what holds the name. None in the program.
using NewFileStepHook = void (*)(const char* step);
void set_new_file_step_hook_for_tests(NewFileStepHook hook);

// ---- for the write path and the file system layer, not for other callers

namespace write_records {

inline constexpr std::string_view kHiddenPrefix = ".kettleway-write-";
inline constexpr size_t kTagDigits = 16;
inline constexpr std::string_view kRecordSuffix = ".write";
// The width of a record's second line (see state_line).
inline constexpr size_t kStateLine = 191;

using Time = std::pair<int64_t, int64_t>;

// 16 random hex digits; empty when the system gives no random bytes.
std::string random_tag();
// This run of the program: the start-up tidy leaves its records alone.
const std::string& this_run();
// Whether the record file `name` is one this process writes or keeps now.
bool record_in_use(const std::string& name);
// Calls the step hook of the tests (set_new_file_step_hook_for_tests) with `name`.
void step(const char* name);
// Writes all of `data` to `fd`: false with errno on failure.
bool write_all(int fd, std::string_view data);
// A record's text, read from the open record `fd`: none when it can't be read or is larger than
// any record (64 KiB).
std::optional<std::string> read_record_text(int fd);
// When the file open at `dir` (or the entry `name` of the folder `dir`, not followed) was made, where
// the file system keeps it.
std::optional<Time> birth_time(int dir, const char* name = "");
// A record's second line: the file `st`'s device and inode, the sizes it goes between, its change
// time once `settled`, its birth time where kept; of a fixed width, rewritten in place.
std::string state_line(const struct stat& st, bool settled, uint64_t low, uint64_t high,
                       const std::optional<Time>& born);
// Writes a record of this run (its file name ending in `suffix`) before what it records is done.
std::string new_record(std::string_view suffix, nlohmann::json first, const std::string& state, UniqueFd& out,
                       off_t& state_at);
// Adds the path, device and inode of the folder open at `dir` to `j` as "{key}", "{key}_dev" and
// "{key}_ino". False when they can't be known.
bool add_folder(nlohmann::json& j, const std::string& key, int dir);
// Records, before the name exists, the hidden name `temp` of the folder open at `dir`.
std::string begin_record(int dir, const std::string& temp, const std::string& state, UniqueFd& out, off_t& state_at);
// Removes the record `record` (when there is one).
void end_record(std::string& record, UniqueFd& out);

}  // namespace write_records

// What the start-up tidy of the records did.
struct WriteTidy {
  std::vector<std::string> removed;  // paths of files a kill left under a hidden name
  std::vector<std::string> kept;     // "{path}: {why}" for each that could not go (its record stays)
};

namespace write_records {
// Settles the record of a hidden name `file` of the records folder `records` an earlier run left
// (see tidy_interrupted_writes), adding what it did to `out`.
void settle_write_record(int records, const std::string& file, WriteTidy& out);
}  // namespace write_records

}  // namespace kw
