#pragma once
// The user's runtime folder: where the program keeps what must be one per user and no one else's
// (the folder locks, the single-instance socket and its lock). Another user must neither reach it
// nor choose it: one who could make it, or swap a link or a folder on the way to it, could move the
// locks away under a held lock (two programs of this user would then lock two files of one name)
// or refuse every change of this user.
//
//   const auto& run = this_process_runtime_folder();
//   if (!run) return err(run.error());
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kw {

// Where the runtime folder may be, in the order it is looked for.
struct RuntimePlaces {
  // $XDG_RUNTIME_DIR: used when it is an absolute path to a private folder of this user (below).
  std::string runtime_dir;
  // Holds the stand-in "kettleway-runtime-{uid}" (made when missing) where that one is unusable.
  std::filesystem::path fallback_parent;
  // The user's home: "{home}/.cache/kettleway-runtime" (made when missing) where neither of those
  // can be used, as when another user made the stand-in first.
  std::filesystem::path home;

  // $XDG_RUNTIME_DIR, /tmp and the home folder of this user's account.
  static RuntimePlaces of_this_process();
};

struct RuntimeFolder {
  int fd = -1;  // open on the folder, close-on-exec; the caller closes it
  // Its path with no link in it: every folder on the way is root's or this user's, and no other
  // user may change one, so the path names this folder for as long as the folder is there.
  std::filesystem::path path;
  // Why the places before it were passed over, when one was set: for one warning.
  std::string passed_over;
};

// The first of `places` that is a folder of this user's own that no one else may enter, reached
// without a link or folder another user owns or may change (a link of root's or this user's, such
// as /var/run, is followed). The stand-in and the home one are made when missing, each never
// through a link at its own name. Why none can be used, when so.
Result<RuntimeFolder> open_runtime_folder(const RuntimePlaces& places);

// The runtime folder of this process's places, opened once and kept open; its warning, when the
// places before it were passed over, is logged once.
const Result<RuntimeFolder>& this_process_runtime_folder();

// `path` in the folder open at `parent` (made 0700 when missing and `make`), opened without
// following a link: its descriptor when it is a folder of this user's own that no one else may
// enter, else "{path} is not a private folder of this user …".
Result<int> open_private_folder_at(int parent, const std::filesystem::path& path, bool make);

}  // namespace kw
