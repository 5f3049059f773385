#pragma once
// Runs as on a network share: with KW_TESTS_AS_ON_A_SHARE set, the calls such a file system
// refuses (renameat2's RENAME_NOREPLACE, files without a name) are refused to the whole test
// process from its start, so that every test goes through the fallbacks. A test that refuses calls
// of its own gives the run's back when it ends.
#include <cstdlib>
#include <string>

#include "lib/files.h"

namespace kw::test {

// The calls the run refuses throughout.
inline RefusedCalls run_refused_calls() {
  const char* share = std::getenv("KW_TESTS_AS_ON_A_SHARE");
  const bool on = share && *share && std::string(share) != "0";
  return {.no_replace = on, .unnamed = on};
}

// Refuses `calls` too, for as long as it lives.
class RefusingCalls {
 public:
  explicit RefusingCalls(RefusedCalls calls) {
    const RefusedCalls run = run_refused_calls();
    set_refused_calls_for_tests({.no_replace = calls.no_replace || run.no_replace,
                                 .unnamed = calls.unnamed || run.unnamed,
                                 .links = calls.links || run.links});
  }
  ~RefusingCalls() { set_refused_calls_for_tests(run_refused_calls()); }
  RefusingCalls(const RefusingCalls&) = delete;
  RefusingCalls& operator=(const RefusingCalls&) = delete;
};

}  // namespace kw::test
