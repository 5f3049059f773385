#pragma once
// Runs as on a network share: with KW_TESTS_AS_ON_A_SHARE set, the calls such a file system
// refuses (renameat2's RENAME_NOREPLACE, files without a name) are refused to the whole test
// process from its start, so that every test goes through the fallbacks. With
// KW_TESTS_AS_ON_A_SHARE=smb, as on an SMB share or a FUSE mount that refuses more: hard links too
// (EPERM), copy_file_range (EIO) and fsync (EINVAL), and each rename of the fallback takes a few
// milliseconds, as a share's round trip does. A test that refuses calls of its own gives the run's
// back when it ends.
#include <cstdlib>
#include <string>

#include "lib/files.h"

namespace kw::test {

// The calls the run refuses throughout.
inline RefusedCalls run_refused_calls() {
  const char* share = std::getenv("KW_TESTS_AS_ON_A_SHARE");
  const bool on = share && *share && std::string(share) != "0";
  const bool smb = on && std::string(share) == "smb";
  return {.no_replace = on, .unnamed = on, .links = smb, .copy_range = smb, .flush = smb, .slow_rename = smb};
}

// Refuses `calls` too, for as long as it lives.
class RefusingCalls {
 public:
  explicit RefusingCalls(RefusedCalls calls) {
    const RefusedCalls run = run_refused_calls();
    set_refused_calls_for_tests({.no_replace = calls.no_replace || run.no_replace,
                                 .unnamed = calls.unnamed || run.unnamed,
                                 .links = calls.links || run.links,
                                 .copy_range = calls.copy_range || run.copy_range,
                                 .flush = calls.flush || run.flush,
                                 .slow_rename = calls.slow_rename || run.slow_rename});
  }
  ~RefusingCalls() { set_refused_calls_for_tests(run_refused_calls()); }
  RefusingCalls(const RefusingCalls&) = delete;
  RefusingCalls& operator=(const RefusingCalls&) = delete;
};

}  // namespace kw::test
