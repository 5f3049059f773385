#pragma once
// An archive's second copy, in the server's secondary backups folder. It is made right after the
// archive takes its name; a record in the data folder ("second-copies/") says it is due from before
// the archive takes its name until the copy is whole, so that a kill in between leaves the copy to
// the next start (finish_interrupted_copies), never undone.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "lib/result.h"

namespace kw {

class App;

// The record that the archive `made` (its device and inode), being written in `archive_folder`
// (open at `dir`) for the server `folder`, is owed a copy in the secondary folder. Kept from this
// object's making to its end: the copy made, or failed and said so, or the archive never named.
class SecondCopyDue {
 public:
  SecondCopyDue(App& app, const std::string& folder, const std::filesystem::path& archive_folder, int dir,
                const struct stat& made);
  ~SecondCopyDue();
  SecondCopyDue(const SecondCopyDue&) = delete;
  SecondCopyDue& operator=(const SecondCopyDue&) = delete;

 private:
  std::filesystem::path file_;
};

// Copies the archive `archive` (a path that reaches it, a descriptor's too), named `name` in its
// folder, to the folder `dir`, made when missing: as "{name}", then "{stem}-2.zip", "{stem}-3.zip"…,
// never over a file there (another server's archive of the same second, say). Errors: the system's
// text.
Status copy_to_secondary(const std::filesystem::path& archive, const std::string& name, const std::string& dir);

// Makes the second copies that earlier runs left due (killed between an archive and its copy): for
// each record, the archive recorded, found in its folder by its device and inode under an archive's
// name, is copied to the server's secondary folder unless a copy of it is whole there already. A
// record whose archive is gone (pruned, or never named), or whose server has no secondary folder
// now, goes; one whose copy fails stays for the next start, with a log line. Records of this
// process are left alone. Run at start, on the blocking pool.
void finish_interrupted_copies(App& app);

}  // namespace kw
