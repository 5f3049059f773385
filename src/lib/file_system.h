#pragma once
// What each file system lacks, and the one fallback for each: a network share (NFS, SMB) or a FUSE
// mount may refuse renameat2's RENAME_NOREPLACE, files without a name, hard links, the kernel's
// copy or the flush to disk. Every step that prefers these calls makes them here; each fallback
// records what it is about to do (lib/write_records.h) before its first step, and the next start
// finishes or undoes what a kill left (tidy_interrupted_writes).
#include <sys/types.h>

#include <filesystem>

#include "lib/write_records.h"

namespace kw {

// A network share (NFS) or a FUSE mount may refuse renameat2's RENAME_NOREPLACE (EINVAL) and have
// no files without a name (O_TMPFILE). Every step that prefers these calls makes them through the
// functions below, which fall back where they are refused.

// Renames the entry `from` of the folder `from_dir` to `to` in the folder `to_dir` only while `to`
// is free: 0, else -1 with errno (EEXIST when `to` is taken), as renameat2 with RENAME_NOREPLACE
// does. Where the file system refuses the flag, a file (or a link, as itself) takes the new name by
// a hard link, which fails with EEXIST when the name is taken, and its old name then goes only while
// it still holds that very file (device and inode). A folder, or a file where links are refused too
// (SMB), first claims the new name in a way the file system enforces, by an empty placeholder made
// there only while the name is free (a file with O_EXCL, a folder with mkdir), and is renamed over
// it only while the placeholder is still the one made (a folder replaces only an empty folder):
// nothing another program makes at the name is ever replaced, and an entry another program renames
// over the placeholder before the rename's last look at it stays (EEXIST; what POSIX leaves open
// after that look: docs/trust.md); a rename over the name the instant after is told (EEXIST), never
// answered as a rename made. Each way is recorded in the program's
// data folder before its first step (set_write_records_folder), so that the next start finishes
// what a kill left between two steps (tidy_interrupted_writes). The fallbacks of this process for
// one target folder run one at a time.
int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);

// Opens a new regular file without a name in the folder `dir` (O_TMPFILE, `mode`) where the file
// system has such files and this process can give them a name later (link_unnamed_file): its
// descriptor, else -1 with errno, EOPNOTSUPP where there are no such files (the caller makes a
// named one instead).
int open_unnamed_file(int dir, mode_t mode);
// Gives the unnamed file `fd` the name `name` in the folder `dir`, never over what is there: 0, else
// the error number (EEXIST when the name is taken).
int link_unnamed_file(int fd, int dir, const char* name);

// Flushes the open file or folder `fd` to disk (fsync): 0, else the error number. A file system
// that has no such flush (EINVAL, ENOTSUP: some FUSE mounts) counts as flushed.
int flush_to_disk(int fd);
// copy_file_range(in, nullptr, out, nullptr, len, 0), as the test refusals see it.
ssize_t copy_range(int in, int out, size_t len);

// For tests: calls the whole process takes as refused by the file system, as on a network share or
// a FUSE mount, so that every fallback above runs: RENAME_NOREPLACE (EINVAL), files without a name
// (EOPNOTSUPP), with `links` the hard link of rename_no_replace's fallback (EPERM, as SMB mounts
// refuse it), with `copy_range` copy_file_range (EIO), with `flush` fsync (EINVAL), and with
// `slow_rename` each rename of rename_no_replace's fallback taking a few milliseconds (a share's
// round trip). The test program refuses them for its whole run when KW_TESTS_AS_ON_A_SHARE is set
// (tests/unit/support/share.h).
struct RefusedCalls {
  bool no_replace = false;
  bool unnamed = false;
  bool links = false;
  bool copy_range = false;
  bool flush = false;
  bool slow_rename = false;
};
void set_refused_calls_for_tests(RefusedCalls refused);

// For tests: whether open_unnamed_file makes files without a name where the file system allows it
// (the default), or answers EOPNOTSUPP, as on a file system without unnamed files.
void set_unnamed_files_for_tests(bool allowed);

// Settles every record of `folder` that an earlier run left: removes the file at the hidden name it
// names when that is still the file made, as the write left it (a regular file of one name with
// that device and inode, in the folder of that device and inode, of the size recorded or within the
// sizes of a write under way, made when the file recorded was made where the file system keeps
// that, and of the change time recorded when no write was under way; a file of a write under way on
// a file system that keeps no birth time is not shown to be the one made, and stays; a record
// written before the file's identity was known lets only an empty file go), and drops the record; a
// name that holds anything else, or a file changed since, is left alone. A rename_no_replace that a
// kill cut short is finished: after its link, the old name goes while it and the new one hold the
// file recorded (a write's hidden name among them); after its claim, the placeholder goes while it
// is the one made, unchanged. Records of this very run stay. Run at start, under the data folder's
// lock.
WriteTidy tidy_interrupted_writes(const std::filesystem::path& folder);

}  // namespace kw
