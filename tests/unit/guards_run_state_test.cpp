// Whether a server runs and whether it restarts, answered at once: a restart that ends or begins
// right after the run check is still answered beside it, so a stop during a restart never reads
// as a stop nobody asked for.
#include <gtest/gtest.h>

#include <string>

#include "records/replies.h"
#include "server_process/console.h"
#include "server_process/server_state.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

// What happens to the restart mark of the folder right after the run check.
bool mark_after_check = false;

void set_mark(ServerState& state, const std::string& folder) {
  auto restarting = state.restarting.lock();
  if (mark_after_check) restarting->insert(folder);
  else restarting->erase(folder);
}

TEST(RunState, ARestartSeenOnEitherSideOfTheRunCheckIsAnswered) {
  test::TempDir dir;
  const std::string folder = dir.path().string();  // no server runs there
  for (const bool before : {true, false}) {
    ServerState state;
    if (before) state.restarting.lock()->insert(folder);
    mark_after_check = !before;  // the restart ends, or begins, right after the run check
    set_run_state_checked_hook_for_tests(&set_mark);
    auto answer = get_server_run_state(state, folder);
    set_run_state_checked_hook_for_tests(nullptr);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (ServerRunState{.running = false, .restarting = true})) << "marked before: " << before;
  }
}

}  // namespace
}  // namespace kw
